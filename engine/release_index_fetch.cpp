/*
 * Downloads an object to a part file, decodes it into a second file and hands the text back in
 * memory. The size limit is applied on the way to the listed size before any transfer, to the
 * frame's declared size before decoding, and to both reads. The index takes this same path and is
 * then parsed.
 */
#include "release_index_fetch.h"

#include "file_ops.h"
#include "zstd_decoder.h"

namespace {

// A frame's header, which declares its content size, is at most this long.
constexpr std::size_t kFrameHeaderMaxBytes = 18;

// Marks what is wrong with the object itself as a verification failure; errors from the download,
// the reads and the decoder are passed on unchanged.
Error refusal(const std::string& why) { return Error{0, why, FailureKind::kVerification}; }

}  // namespace

Result<std::string> FetchTextObject(const ObjectSource& source, const ObjectRef& object,
                                    const std::string& program_directory,
                                    std::uint64_t max_text_bytes, const std::string& what) {
  // Whatever the text compresses to, its object is no larger than the text could be.
  if (object.size > max_text_bytes) {
    return refusal(what + " object is " + std::to_string(object.size) + " bytes, more than " +
                   what + " may be");
  }
  const std::string part = ObjectPartPath(program_directory, object);
  // Returning here skips the deletes at the end, which is what keeps a part that was cut off.
  if (Result<void> fetched = DownloadObject(source, object, part); !fetched) {
    return fetched.error();
  }
  // The last four characters give way to "text": a path ending in "x.part" would decode into
  // "x.text".
  const std::string decoded = part.substr(0, part.size() - 4) + "text";
  // The early returns inside leave only the lambda, so whatever fails after the download still
  // reaches the two deletes below.
  const auto read_text = [&]() -> Result<std::string> {
    Result<std::string> frame = read_file(part, static_cast<std::size_t>(max_text_bytes));
    if (!frame) return frame.error();
    const std::optional<std::uint64_t> size =
        zstd_declared_content_size(std::string_view(frame.value()).substr(0, kFrameHeaderMaxBytes));
    if (!size) return refusal(what + " is not one zstd frame that declares its size");
    if (*size > max_text_bytes) {
      return refusal(what + " would decode to " + std::to_string(*size) + " bytes, more than " +
                     what + " may be");
    }
    if (Result<void> done = decode_zstd_file(part, decoded, *size); !done) return done.error();
    return read_file(decoded, static_cast<std::size_t>(max_text_bytes));
  };
  Result<std::string> outcome = read_text();
  delete_file(decoded);
  delete_file(part);
  return outcome;
}

Result<ReleaseIndex> FetchReleaseIndex(const ObjectSource& source, const ObjectRef& index,
                                       const std::string& program_directory) {
  Result<std::string> text =
      FetchTextObject(source, index, program_directory, kMaxIndexBytes, "the index");
  if (!text) return text.error();
  std::optional<ReleaseIndex> parsed = ParseReleaseIndex(text.value());
  if (!parsed) return refusal("the index is not in the index's format");
  return std::move(*parsed);
}
