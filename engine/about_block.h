#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minisign.h"
#include "result.h"

// The updater's built-in settings as a block of text that its executable carries, so that
// `freshen --about` prints them and freshen-publish reads them from a release's updater without
// running it (it may be built for another system, and stripped). The format is exact:
//
//   "\n" FRESHEN-ABOUT-BEGIN "\n"
//   format=1
//   version=0.1.0
//   url=https://updates.example.com/myprogram/     1 to 16 lines, in the order they are tried
//   key=RW...                                      1 to 16 lines, minisign public keys
//   main_program=main.exe
//   launch_when_current=off                        on or off
//   download_rate_limit=0                          bytes a second; 0: no limit
//   FRESHEN-ABOUT-END "\n"
//
// each line ending in "\n". The begin marker counts only with a newline on either side: the
// code that searches for it holds the marker as a C string, and that copy is no block.

inline constexpr std::string_view kAboutBeginMarker = "FRESHEN-ABOUT-BEGIN";
inline constexpr std::string_view kAboutEndMarker = "FRESHEN-ABOUT-END";
/// The format that this build writes and reads; a block of another is refused by name.
inline constexpr std::string_view kAboutFormat = "1";
/// A block runs at most this far from its begin marker to the end of its end marker.
inline constexpr std::size_t kMaxAboutBlockBytes = 16 * 1024;
/// At most this many url and key lines each, and this long a value.
inline constexpr std::size_t kMaxAboutEntries = 16;
inline constexpr std::size_t kMaxAboutValueBytes = 1024;

/// The settings as the build gives them: base_urls and public_keys each separated by commas,
/// blanks around each item dropped.
struct AboutSettings {
  std::string_view version;
  std::string_view base_urls;
  std::string_view public_keys;
  std::string_view main_program;
  bool launch_when_current = false;
  std::uint64_t download_rate_limit = 0;
};

namespace about_block_detail {

constexpr std::string_view without_blanks_around(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Counts the bytes of the block, and writes them too when given somewhere to.
class BlockWriter {
 public:
  constexpr explicit BlockWriter(char* out) : out_(out) {}
  constexpr void text(std::string_view piece) {
    for (const char c : piece) {
      if (out_ != nullptr) out_[size_] = c;
      ++size_;
    }
  }
  constexpr void number(std::uint64_t value) {
    char digits[20] = {};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text(std::string_view(&digits[--count], 1));
  }
  constexpr void line(std::string_view key, std::string_view value) {
    text(key);
    text("=");
    text(value);
    text("\n");
  }
  // One line key=ITEM for each item of a list separated by commas, in its order.
  constexpr void lines(std::string_view key, std::string_view list) {
    while (true) {
      const std::size_t comma = list.find(',');
      line(key, without_blanks_around(list.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

}  // namespace about_block_detail

/// Writes the block for settings to out, unless out is null; its length in bytes either way.
/// Usable at compile time, which is how the updater comes to carry its own.
constexpr std::size_t WriteAboutBlock(const AboutSettings& settings, char* out) {
  about_block_detail::BlockWriter writer(out);
  writer.text("\n");
  writer.text(kAboutBeginMarker);
  writer.text("\n");
  writer.line("format", kAboutFormat);
  writer.line("version", settings.version);
  writer.lines("url", settings.base_urls);
  writer.lines("key", settings.public_keys);
  writer.line("main_program", settings.main_program);
  writer.line("launch_when_current", settings.launch_when_current ? "on" : "off");
  writer.text("download_rate_limit=");
  writer.number(settings.download_rate_limit);
  writer.text("\n");
  writer.text(kAboutEndMarker);
  writer.text("\n");
  return writer.size();
}

/// The block for settings as a string.
std::string FormatAboutBlock(const AboutSettings& settings);

/// What a block says.
struct UpdaterAbout {
  std::string version;
  std::vector<std::string> base_urls;
  std::vector<MinisignPublicKey> trusted_keys;
  std::string main_program;
  bool launch_when_current = false;
  std::uint64_t download_rate_limit = 0;
};

/// Reads the block that starts at text (its begin marker; bytes after the end marker's line
/// are not looked at). Why not, with the line at fault, when it breaks the format in any way:
/// a line missing, unknown, out of order, empty or too long, a value that is not what its key
/// takes (a URL not http(s) ending in '/', a key that is not a minisign public key line), or
/// no end marker within kMaxAboutBlockBytes. Any thread.
Result<UpdaterAbout> ParseAboutBlock(std::string_view text);

/// The block in an executable's bytes: nothing when it carries none; an Error, naming the byte
/// it starts at, when a block is broken or there are two. Any thread.
Result<std::optional<UpdaterAbout>> FindAboutBlock(std::string_view bytes);

/// "freshen VERSION", the line that --version prints.
std::string DescribeVersion(const UpdaterAbout& about);

/// The lines that --about prints, each ending in "\n": the version line, then each setting
/// under its build name (UPDATE_BASE_URL, UPDATE_PUBLIC_KEY with its key ID, MAIN_PROGRAM,
/// LAUNCH_WHEN_CURRENT, DOWNLOAD_RATE_LIMIT).
std::string DescribeAbout(const UpdaterAbout& about);

/// The URLs (an updater's base_urls, or some of them) joined by ", ", and the key IDs
/// likewise, as messages show them.
std::string JoinBaseUrls(const std::vector<std::string>& urls);
std::string JoinKeyIds(const UpdaterAbout& about);
