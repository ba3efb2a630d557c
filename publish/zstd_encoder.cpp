/*
 * Compresses a file into one zstd frame handed out piece by piece, and turns small texts into
 * single frames in memory and back. For a file, the settings go into one context first, then the
 * size is pledged, then each piece read passes through StreamEncoder to the caller's output, and a
 * last run without input closes the frame. The first failure stays in a variable that both reading
 * callbacks share, and later pieces are then skipped. Decoding checks what the frame declares
 * before it allocates room for the text.
 */
#include "zstd_encoder.h"

#include <memory>
#include <optional>
#include <vector>

#include <zstd.h>

#include "file_ops.h"
#include "zstd_decoder.h"

namespace {

struct EncoderContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecoderContextDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Error failure(const std::string& what, const std::string& why) {
  return Error{0, what + ": " + why, FailureKind::kOther};
}

// Runs the stream on one piece of input (or the frame's end), handing every output on.
class StreamEncoder {
 public:
  // Keeps a reference to output, which must outlive the encoder. The buffer has zstd's recommended
  // size, enough for one whole compressed block.
  StreamEncoder(ZSTD_CCtx* context, const ZstdOutput& output)
      : context_(context), output_(output), buffer_(ZSTD_CStreamOutSize()) {}

  std::optional<std::string> run(const char* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context_, &out, &input, mode);
      if (ZSTD_isError(left)) return ZSTD_getErrorName(left);
      if (out.pos > 0) {
        if (Result<void> written = output_(buffer_.data(), out.pos); !written) {
          return written.error().message;
        }
      }
      // With ZSTD_e_continue it is enough that the input is taken in: zstd may hold back output
      // for a later call. With ZSTD_e_end only 0 means the frame is fully written; a left of 5000
      // asks for another round with the emptied buffer.
      const bool is_done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
      if (is_done) return std::nullopt;
    }
  }

 private:
  ZSTD_CCtx* context_;
  const ZstdOutput& output_;
  std::vector<char> buffer_;
};

}  // namespace

Result<void> encode_zstd_file(const std::string& input_path, const ZstdEncodeOptions& options,
                              const ZstdOutput& output) {
  const std::string what = "compress " + input_path;
  const std::unique_ptr<ZSTD_CCtx, EncoderContextDeleter> context(ZSTD_createCCtx());
  if (!context) return failure(what, "no memory for the encoder");
  std::size_t status =
      ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kZstdPublishLevel);
  if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
  if (!ZSTD_isError(status) && options.window_log != 0) {
    status = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.window_log);
  }
  if (!ZSTD_isError(status) && options.long_distance_matching) {
    status = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  }
  // zstd refers to the prefix without copying it, and for the next frame only, so its bytes must
  // stay valid until the ZSTD_e_end run below.
  if (!ZSTD_isError(status) && !options.prefix.empty()) {
    status = ZSTD_CCtx_refPrefix(context.get(), options.prefix.data(), options.prefix.size());
  }
  if (ZSTD_isError(status)) return failure(what, ZSTD_getErrorName(status));

  StreamEncoder encoder(context.get(), output);
  std::optional<std::string> problem;
  const Result<std::uint64_t> read = read_file_in_pieces(
      input_path,
      // The size goes into the frame's header, where the updater's decoder bounds its output.
      [&](std::uint64_t size) {
        // Must come before the first piece is compressed. zstd also holds the total to it: with
        // 1000 bytes pledged and 900 delivered, ending the frame fails.
        const std::size_t pledged = ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
        if (ZSTD_isError(pledged)) problem = ZSTD_getErrorName(pledged);
      },
      [&](const char* data, std::size_t size) {
        if (!problem) problem = encoder.run(data, size, ZSTD_e_continue);
      });
  if (!read) return read.error();
  // An empty file needs this too: it still becomes a complete frame.
  if (!problem) problem = encoder.run(nullptr, 0, ZSTD_e_end);
  if (problem) return failure(what, *problem);
  return {};
}

std::string encode_zstd_text(std::string_view text, int level) {
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size =
      ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), level);
  // Only a destination smaller than the bound can fail, and this one is the bound.
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

Result<std::string> decode_zstd_text(std::string_view bytes, std::uint64_t max_bytes) {
  const unsigned long long declared = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return failure("decode", "not a zstd frame");
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    return failure("decode", "the frame does not declare its size");
  }
  if (declared > max_bytes) {
    return failure("decode", "declares " + std::to_string(declared) + " bytes, more than the " +
                                 std::to_string(max_bytes) + " allowed");
  }
  // zstd's error codes are values near the top of size_t, so a truncated frame fails this
  // comparison just as trailing bytes do: a frame of 40 bytes held in 41 gives 40 != 41.
  if (ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()) != bytes.size()) {
    return failure("decode", "not one whole zstd frame");
  }
  const std::unique_ptr<ZSTD_DCtx, DecoderContextDeleter> context(ZSTD_createDCtx());
  if (!context) return failure("decode", "no memory for the decoder");
  std::size_t status =
      ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
  std::string text(declared, '\0');
  if (!ZSTD_isError(status)) {
    status =
        ZSTD_decompressDCtx(context.get(), text.data(), text.size(), bytes.data(), bytes.size());
  }
  if (ZSTD_isError(status)) return failure("decode", ZSTD_getErrorName(status));
  // On success status is the count of bytes written. text was sized by the declaration, so a
  // smaller count would leave zero bytes at its end.
  if (status != declared) return failure("decode", "decodes to fewer bytes than it declares");
  return text;
}
