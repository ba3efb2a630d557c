#include "release_index_fetch.h"

#include "file_ops.h"
#include "zstd_decoder.h"

namespace {

// Whatever the index compresses to, its object is no larger than its text could be.
constexpr std::uint64_t kMaxIndexObjectBytes = kMaxIndexBytes;
// A frame's header, which declares its content size, is at most this long.
constexpr std::size_t kFrameHeaderMaxBytes = 18;

Error refusal(const std::string& why) { return Error{0, why, FailureKind::kVerification}; }

}  // namespace

Result<ReleaseIndex> FetchReleaseIndex(const ObjectSource& source, const ObjectRef& index,
                                       const std::string& program_directory) {
  if (index.size > kMaxIndexObjectBytes) {
    return refusal("the index object is " + std::to_string(index.size) +
                   " bytes, more than an index may be");
  }
  const std::string part = ObjectPartPath(program_directory, index);
  if (Result<void> fetched = DownloadObject(source, index, part); !fetched) return fetched.error();
  const std::string decoded = part.substr(0, part.size() - 4) + "index";
  const auto read_index = [&]() -> Result<ReleaseIndex> {
    Result<std::string> frame = read_file(part, kMaxIndexObjectBytes);
    if (!frame) return frame.error();
    const std::optional<std::uint64_t> size =
        zstd_declared_content_size(std::string_view(frame.value()).substr(0, kFrameHeaderMaxBytes));
    if (!size) return refusal("the index is not one zstd frame that declares its size");
    if (*size > kMaxIndexBytes) {
      return refusal("the index would decode to " + std::to_string(*size) +
                     " bytes, more than an index may be");
    }
    if (Result<void> done = decode_zstd_file(part, decoded, *size); !done) return done.error();
    Result<std::string> text = read_file(decoded, kMaxIndexBytes);
    if (!text) return text.error();
    std::optional<ReleaseIndex> parsed = ParseReleaseIndex(text.value());
    if (!parsed) return refusal("the index is not in the index's format");
    return std::move(*parsed);
  };
  Result<ReleaseIndex> outcome = read_index();
  delete_file(decoded);
  delete_file(part);
  return outcome;
}
