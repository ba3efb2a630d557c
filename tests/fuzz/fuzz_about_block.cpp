// The settings block finder and parser on arbitrary bytes, as freshen-publish meets them in a
// release's updater: a block that is found writes back to one that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "about_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Result<std::optional<UpdaterAbout>> found = FindAboutBlock(bytes);
  if (!found || !found.value()) return 0;
  const UpdaterAbout& about = *found.value();
  std::string urls, keys;
  for (const std::string& url : about.base_urls) urls += (urls.empty() ? "" : ",") + url;
  for (const MinisignPublicKey& key : about.trusted_keys) {
    keys += (keys.empty() ? "" : ",") + MinisignPublicKeyLine(key);
  }
  const std::string block =
      FormatAboutBlock({about.version, urls, keys, about.main_program, about.launch_when_current,
                        about.download_rate_limit});
  const Result<std::optional<UpdaterAbout>> again = FindAboutBlock(block);
  if (!again || !again.value() || DescribeAbout(*again.value()) != DescribeAbout(about)) {
    std::abort();
  }
  return 0;
}
