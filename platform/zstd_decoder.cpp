/*
 * Decodes a single zstd frame from memory or from a file and accepts it only if it yields exactly
 * the declared number of bytes. Input goes piece by piece through a BoundedFrameDecoder into a
 * DownloadSink, which is either a string or a new file. The decoder needs start first, then feed
 * for each piece, then finish. feed returns nothing and keeps the first failure, so the output
 * counts as good only once finish succeeds.
 */
#include "zstd_decoder.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <zstd.h>
#include <zstd_errors.h>

#include "download_sink.h"
#include "file_ops.h"

namespace {

struct DecoderContextDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using DecoderContext = std::unique_ptr<ZSTD_DCtx, DecoderContextDeleter>;

// ZSTD_MAGICNUMBER as it stands at the start of a frame. Checked here rather than left to the
// library, so that frames from before zstd 0.8 and skippable frames are refused alike by every
// build, whichever formats its library was built to read.
constexpr unsigned char kFrameMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};

// Decodes one frame handed over in pieces into sink, stopping at the first failure, which
// then answers for the whole file.
class BoundedFrameDecoder {
 public:
  BoundedFrameDecoder(const std::string& input_path, DownloadSink& sink,
                      std::uint64_t declared_size)
      : input_path_(input_path), sink_(sink), declared_size_(declared_size) {}

  Result<void> start(const ZstdDecodeOptions& options) {
    window_log_max_ = options.window_log_max;
    observer_ = options.observer;
    context_.reset(ZSTD_createDCtx());
    if (!context_) return refusal(0, "no memory for the decoder");
    // A frame that needs a larger window is refused, which limits the memory a frame can make the
    // decoder take.
    std::size_t status =
        ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, options.window_log_max);
    // The library refers to the prefix without copying it, so its bytes must stay in place until
    // the frame is decoded.
    if (!ZSTD_isError(status) && !options.prefix.empty()) {
      status = ZSTD_DCtx_refPrefix(context_.get(), options.prefix.data(), options.prefix.size());
    }
    if (ZSTD_isError(status)) return library_refusal(status);
    output_.resize(ZSTD_DStreamOutSize());
    return {};
  }

  void feed(const char* data, std::size_t size) {
    if (failure_) return;
    // The count lives across calls, so the magic may arrive split, say one byte in one piece and
    // three in the next. The checked bytes still go to the library below, which needs them as part
    // of the frame.
    for (std::size_t i = 0; i < size && magic_bytes_seen_ < sizeof kFrameMagic; ++i) {
      if (static_cast<unsigned char>(data[i]) != kFrameMagic[magic_bytes_seen_++]) {
        failure_ = refusal(0, "not a zstd frame");
        return;
      }
    }
    ZSTD_inBuffer input{data, size, 0};
    // What the decoder still holds when a piece is used up comes out with the next one: the
    // library takes a frame's last byte only once it has handed out everything before it.
    while (input.pos < input.size) {
      // Reached only while input is left, so a single byte after the frame is refused, but a frame
      // that ends exactly with its piece is not.
      if (is_frame_done_) {
        failure_ = refusal(0, "more data follows its frame");
        return;
      }
      // The same buffer serves every turn, so write must hand on its contents before the next call
      // to the library.
      ZSTD_outBuffer output{output_.data(), output_.size(), 0};
      const std::size_t hint = ZSTD_decompressStream(context_.get(), &output, &input);
      if (ZSTD_isError(hint)) {
        failure_ = library_refusal(hint);
        return;
      }
      if (!write(output.pos)) return;
      // The library returns 0 only when the frame is fully decoded and handed out; another value
      // that is no error means it expects more.
      is_frame_done_ = hint == 0;
    }
  }

  Result<void> finish() const {
    // The failure kept by feed comes first, because the checks below would only report its
    // consequences.
    if (failure_) return *failure_;
    if (magic_bytes_seen_ < sizeof kFrameMagic) return refusal(0, "not a zstd frame");
    if (!is_frame_done_) return refusal(0, "the data ends inside its frame");
    // Only too few bytes can be found here, since write has already refused any surplus.
    if (bytes_written_ != declared_size_) {
      return refusal(0, "decodes to " + std::to_string(bytes_written_) + " bytes, not the " +
                            std::to_string(declared_size_) + " declared");
    }
    return {};
  }

 private:
  bool write(std::size_t size) {
    // bytes_written_ never exceeds declared_size_, so the subtraction cannot wrap. With 100 bytes
    // declared and 90 written, 10 more pass, while 11 are refused before any of them reaches the
    // sink.
    if (size > declared_size_ - bytes_written_) {
      failure_ = refusal(
          0, "decodes to more than the " + std::to_string(declared_size_) + " bytes declared");
      return false;
    }
    if (size > 0 && !sink_.append(output_.data(), size)) {
      failure_ = sink_.failure();
      return false;
    }
    // The observer gets only bytes the sink has taken, in order. It may still have seen output
    // that finish later refuses.
    if (size > 0 && observer_ != nullptr) {
      observer_->append(reinterpret_cast<const unsigned char*>(output_.data()), size);
    }
    bytes_written_ += size;
    return true;
  }

  // Code 0 marks a refusal decided in this class; library_refusal passes the library's own code
  // instead.
  Error refusal(int code, const std::string& why) const {
    return Error{code, "decode " + input_path_ + ": " + why, FailureKind::kVerification};
  }

  Error library_refusal(std::size_t status) const {
    const ZSTD_ErrorCode code = ZSTD_getErrorCode(status);
    std::string why = ZSTD_getErrorName(status);
    if (code == ZSTD_error_frameParameter_windowTooLarge) {
      why += " (its window is larger than 2^" + std::to_string(window_log_max_) + " bytes)";
    }
    return refusal(static_cast<int>(code), why);
  }

  // The path and the sink are held by reference, so both must outlive the decoder.
  const std::string& input_path_;
  DownloadSink& sink_;
  const std::uint64_t declared_size_;
  DecoderContext context_;
  std::vector<char> output_;
  int window_log_max_ = kZstdWindowLogMax;
  DownloadObserver* observer_ = nullptr;
  std::size_t magic_bytes_seen_ = 0;
  bool is_frame_done_ = false;
  std::uint64_t bytes_written_ = 0;
  // Once set, it makes feed ignore further pieces and is what finish returns.
  std::optional<Error> failure_;
};

// Holds what is decoded in memory, for output known to be small.
class MemorySink final : public DownloadSink {
 public:
  // Writes straight into the caller's string, which must outlive the sink.
  explicit MemorySink(std::string& bytes) : bytes_(bytes) {}
  Result<void> create(const std::string&) override { return {}; }
  Result<void> open_to_continue(const std::string&, std::uint64_t) override {
    return Error{0, "a part in memory is never continued", FailureKind::kOther};
  }
  void expect_size(std::uint64_t total_bytes) override {
    // The whole declared size is reserved before anything is decoded, so it must be a size that
    // fits in memory.
    bytes_.reserve(static_cast<std::size_t>(total_bytes));
  }
  bool append(const char* data, std::size_t size) override {
    bytes_.append(data, size);
    return true;
  }
  bool restart() override {
    bytes_.clear();
    return true;
  }
  bool finish() override { return true; }
  void remove() override { bytes_.clear(); }
  std::uint64_t size() const override { return bytes_.size(); }
  // append returns only true, so the decoder has no occasion to ask for this reason.
  Error failure() const override { return Error{0, "", FailureKind::kOther}; }

 private:
  std::string& bytes_;
};

}  // namespace

Result<std::string> decode_zstd_bytes(std::string_view frame, std::uint64_t declared_size,
                                      const std::string& what) {
  std::string bytes;
  MemorySink sink(bytes);
  sink.expect_size(declared_size);
  BoundedFrameDecoder decoder(what, sink, declared_size);
  if (Result<void> started = decoder.start({}); !started) return started.error();
  decoder.feed(frame.data(), frame.size());
  if (Result<void> done = decoder.finish(); !done) return done.error();
  // Reached only after finish has succeeded; on a failure the partly filled string is dropped and
  // the caller gets just the error.
  return bytes;
}

namespace {

// Decodes what feed hands the decoder into a new file at output_path; what names the frame's
// bytes in the reasons.
Result<void> decode_into_file(const std::string& what, const std::string& output_path,
                              std::uint64_t declared_size, const ZstdDecodeOptions& options,
                              const std::function<Result<void>(BoundedFrameDecoder&)>& feed) {
  std::unique_ptr<DownloadSink> sink = make_download_sink();
  if (Result<void> created = sink->create(output_path); !created) return created;
  sink->expect_size(declared_size);
  BoundedFrameDecoder decoder(what, *sink, declared_size);
  Result<void> outcome = decoder.start(options);
  // Each step runs only if the one before it succeeded, so outcome keeps the first failure. feed
  // reports trouble with reading the input, while a decoding failure shows up in decoder.finish().
  if (outcome) outcome = feed(decoder);
  if (outcome) outcome = decoder.finish();
  if (outcome && !sink->finish()) outcome = sink->failure();
  // This also covers a sink whose own finish failed, so no partial output is kept after a failed
  // step.
  if (!outcome) sink->remove();
  return outcome;
}

}  // namespace

Result<void> decode_zstd_file(const std::string& input_path, const std::string& output_path,
                              std::uint64_t declared_size, const ZstdDecodeOptions& options) {
  return decode_into_file(
      input_path, output_path, declared_size, options, [&](BoundedFrameDecoder& decoder) {
        // The file is read to its end even after a failure, which costs reading, never
        // decoding.
        const Result<FileStamp> read = read_file_here_in_pieces(
            input_path, [&](const char* data, std::size_t size) { decoder.feed(data, size); });
        // A read error is returned before decoder.finish() is asked, so it is not reported as data
        // that ends inside its frame.
        return read ? Result<void>() : Result<void>(read.error());
      });
}

Result<void> decode_zstd_frame_to_file(std::string_view frame, const std::string& what,
                                       const std::string& output_path, std::uint64_t declared_size,
                                       const ZstdDecodeOptions& options) {
  return decode_into_file(what, output_path, declared_size, options,
                          [&](BoundedFrameDecoder& decoder) {
                            decoder.feed(frame.data(), frame.size());
                            // Success here means only that the bytes were handed over;
                            // decode_into_file gets the verdict from decoder.finish().
                            return Result<void>();
                          });
}

std::optional<std::uint64_t> zstd_declared_content_size(std::string_view frame_start) {
  // The library reports size 0 for a skippable frame, so without this check such a frame would
  // look like an empty one.
  if (frame_start.size() < sizeof kFrameMagic ||
      frame_start.compare(
          0, sizeof kFrameMagic,
          std::string_view(reinterpret_cast<const char*>(kFrameMagic), sizeof kFrameMagic)) != 0) {
    return std::nullopt;
  }
  // The size is what the header claims, with no data decoded to confirm it. A start too short to
  // hold the header gives ZSTD_CONTENTSIZE_ERROR and so ends up, like a frame that states no size,
  // as nullopt.
  const unsigned long long size = ZSTD_getFrameContentSize(frame_start.data(), frame_start.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}
