#include "update_settings.h"

#include <array>

#include "about_block.h"
#include "build_settings.h"
#include "url_path.h"

std::string UpdateBaseUrl = build_settings::kUpdateBaseUrl;
std::string UpdatePublicKey = build_settings::kUpdatePublicKey;
std::string MainProgram = build_settings::kMainProgram;
bool LaunchWhenCurrent = build_settings::kLaunchWhenCurrent;
std::uint64_t DownloadRateLimit = build_settings::kDownloadRateLimit;

namespace {

constexpr AboutSettings kBuiltInSettings{
    build_settings::kVersion,           build_settings::kUpdateBaseUrl,
    build_settings::kUpdatePublicKey,   build_settings::kMainProgram,
    build_settings::kLaunchWhenCurrent, build_settings::kDownloadRateLimit};

constexpr std::size_t kAboutBlockBytes = WriteAboutBlock(kBuiltInSettings, nullptr);

constexpr std::array<char, kAboutBlockBytes> make_about_block() {
  std::array<char, kAboutBlockBytes> block{};
  WriteAboutBlock(kBuiltInSettings, block.data());
  return block;
}

}  // namespace

// Written when the updater is compiled, and kept in the executable even where nothing reads
// it: freshen-publish finds it among the executable's bytes, which stripping leaves alone.
// Declared extern so that it has a place in memory: debugging information then points there,
// where it would hold a second copy of a block that is only a constant.
extern const std::array<char, kAboutBlockBytes> kFreshenAboutBlock;
[[gnu::used]] const std::array<char, kAboutBlockBytes> kFreshenAboutBlock = make_about_block();

std::string_view BuiltInAboutBlock() {
  return {kFreshenAboutBlock.data(), kFreshenAboutBlock.size()};
}

std::vector<std::string> UpdateBaseUrls() { return SplitBaseUrls(UpdateBaseUrl); }
