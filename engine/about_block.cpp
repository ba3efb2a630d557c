/*
 * Writes the updater's settings as a text block, finds and strictly reads such a block back, and
 * words the result for people. FindAboutBlock searches an executable's bytes for begin markers and
 * hands each one that stands on a line of its own to ParseAboutBlock, which runs read_block over a
 * BlockReader. The reader consumes the text line by line in a fixed order, looking ahead only
 * where url and key lines repeat. The first problem ends the reading with an Error, so settings
 * come back only from a block that is good to its end marker.
 */
#include "about_block.h"

#include <algorithm>
#include <functional>

#include "ascii_case.h"
#include "unicode_text.h"

namespace {

// A value as messages quote it: controls shown as '?', and cut short, since the bytes may be
// anything a file holds.
std::string quoted(std::string_view value) {
  constexpr std::size_t kShown = 80;
  const std::string shown = with_controls_shown(value.substr(0, kShown));
  return "\"" + shown + (value.size() > kShown ? "...\"" : "\"");
}

// The test for empty text is needed because std::all_of is true when there are no characters.
bool is_decimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plain printable ASCII without blanks, quotes or backslashes: what a URL and a version may hold.
bool is_plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

std::optional<std::string> url_problem(std::string_view url) {
  const std::string lower = to_lower_ascii(std::string(url.substr(0, 8)));
  const std::size_t scheme = lower.starts_with("https://")  ? 8
                             : lower.starts_with("http://") ? 7
                                                            : 0;
  if (scheme == 0 || url.size() <= scheme || url[scheme] == '/' || !url.ends_with('/') ||
      !is_plain_ascii(url) || url.find_first_of("?#") != std::string_view::npos) {
    return "is not an absolute http or https URL ending in '/'";
  }
  // Mirrors are lines of their own: the build's list, split at its commas, never has one.
  if (url.find(',') != std::string_view::npos) return "holds a comma, which separates mirrors";
  return std::nullopt;
}

// The key is parsed and written out again, and the result must equal the line, so a different
// spelling of the same key is refused too.
std::optional<std::string> key_problem(std::string_view line) {
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(line);
  if (key && MinisignPublicKeyLine(*key) == line) return std::nullopt;
  return "is not a minisign public key line (RW...)";
}

// Reads the block line by line, each line's key where the format puts it.
class BlockReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader and the lines and values it
  // returns, which point into it.
  explicit BlockReader(std::string_view text) : rest_(text) {}

  // The next line, without its "\n"; an Error when the text ends without one.
  Result<std::string_view> line() {
    const std::size_t end = rest_.find('\n');
    // The offset of the newline, counted from the start of the block, must be below the limit of
    // 16384, so a block without an end is given up there. Nothing is consumed in that case.
    if (end == std::string_view::npos || consumed_ + end >= kMaxAboutBlockBytes) {
      return Error{0, "no " + std::string(kAboutEndMarker) + " line within " +
                          std::to_string(kMaxAboutBlockBytes) + " bytes"};
    }
    const std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    consumed_ += end + 1;
    ++line_number_;
    return taken;
  }

  // The value of the next line, which must be key=VALUE.
  Result<std::string_view> value(std::string_view key) {
    const Result<std::string_view> next = line();
    if (!next) return next.error();
    return value_of(next.value(), key);
  }

  // The values of one or more lines key=VALUE in a row, up to kMaxAboutEntries, each refused at
  // its own line when problem_of finds one.
  Result<std::vector<std::string_view>> values(
      std::string_view key,
      const std::function<std::optional<std::string>(std::string_view)>& problem_of) {
    std::vector<std::string_view> found;
    // Looks at the key without consuming the line, so the first line with another key ends the run
    // and is left for the next call. The "=" keeps a longer key that merely starts the same from
    // matching.
    while (rest_.starts_with(std::string(key) + "=")) {
      if (found.size() == kMaxAboutEntries) {
        return error("more than " + std::to_string(kMaxAboutEntries) + " " + std::string(key) +
                     " lines");
      }
      const Result<std::string_view> next = value(key);
      if (!next) return next.error();
      if (const std::optional<std::string> problem = problem_of(next.value())) {
        return error(std::string(key) + " " + quoted(next.value()) + " " + *problem);
      }
      found.push_back(next.value());
    }
    // No line had the key. The line found instead is consumed here so that the error can quote it
    // and give its number.
    if (found.empty()) {
      const Result<std::string_view> next = line();
      if (!next) return next.error();
      return error("expected " + std::string(key) + "=..., found " + quoted(next.value()));
    }
    return found;
  }

  Error error(const std::string& message) const {
    return Error{0, "line " + std::to_string(line_number_) + ": " + message};
  }

 private:
  Result<std::string_view> value_of(std::string_view line, std::string_view key) {
    // The size comparison guards the index after it: a line that is just "url" has no character at
    // position 3.
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != '=') {
      return error("expected " + std::string(key) + "=..., found " + quoted(line));
    }
    const std::string_view found = line.substr(key.size() + 1);
    if (found.empty() || found.size() > kMaxAboutValueBytes) {
      return error(std::string(key) + " is empty or longer than " +
                   std::to_string(kMaxAboutValueBytes) + " bytes");
    }
    return found;
  }

  std::string_view rest_;
  std::size_t consumed_ = 0;
  std::size_t line_number_ = 0;
};

// Every check of the block, in the order of its lines; the first problem ends it.
Result<UpdaterAbout> read_block(BlockReader& reader) {
  UpdaterAbout about;
  const Result<std::string_view> begin = reader.line();
  // A failed line() and a wrong first line give the same error, as in both cases the text does not
  // start with a block.
  if (!begin || begin.value() != kAboutBeginMarker) return reader.error("no begin marker");
  const Result<std::string_view> format = reader.value("format");
  if (!format) return format.error();
  // The format is checked before the rest, since the lines of another format may differ.
  if (format.value() != kAboutFormat) {
    return reader.error("format " + quoted(format.value()) + ", and this build reads format " +
                        std::string(kAboutFormat) +
                        ": use a freshen-publish as new as the updater");
  }
  const Result<std::string_view> version = reader.value("version");
  if (!version) return version.error();
  if (!is_plain_ascii(version.value())) return reader.error("version " + quoted(version.value()));
  about.version = version.value();

  const Result<std::vector<std::string_view>> urls = reader.values("url", url_problem);
  if (!urls) return urls.error();
  about.base_urls.assign(urls.value().begin(), urls.value().end());
  const Result<std::vector<std::string_view>> keys = reader.values("key", key_problem);
  if (!keys) return keys.error();
  for (const std::string_view line : keys.value()) {
    // Dereferencing is sound because key_problem has already parsed each of these lines
    // successfully.
    about.trusted_keys.push_back(*ParseMinisignPublicKey(line));
  }

  const Result<std::string_view> program = reader.value("main_program");
  if (!program) return program.error();
  const std::string_view name = program.value();
  // A name that with_controls_shown would change holds control characters; a slash of either kind
  // would make it a path.
  if (with_controls_shown(name) != name || name.find_first_of("/\\") != std::string_view::npos) {
    return reader.error("main_program " + quoted(name) + " is not a plain file name");
  }
  about.main_program = name;

  const Result<std::string_view> launch = reader.value("launch_when_current");
  if (!launch) return launch.error();
  if (launch.value() != "on" && launch.value() != "off") {
    return reader.error("launch_when_current " + quoted(launch.value()) + " is not on or off");
  }
  about.launch_when_current = launch.value() == "on";

  const Result<std::string_view> rate = reader.value("download_rate_limit");
  if (!rate) return rate.error();
  const std::string_view digits = rate.value();
  // At most 18 digits keep the value below 10^18, which fits 64 bits, so the sum below cannot
  // overflow. "0" is accepted but "007" is not, which leaves one spelling for each number.
  if (!is_decimal(digits) || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) {
    return reader.error("download_rate_limit " + quoted(digits) + " is not a whole number");
  }
  // Builds the number from the left, starting at the field's default of 0: "250" gives 2, 25, 250.
  for (const char c : digits)
    about.download_rate_limit = about.download_rate_limit * 10 + (c - '0');

  const Result<std::string_view> end = reader.line();
  if (!end) return end.error();
  if (end.value() != kAboutEndMarker) {
    return reader.error("expected " + std::string(kAboutEndMarker) + ", found " +
                        quoted(end.value()));
  }
  return about;
}

}  // namespace

std::string FormatAboutBlock(const AboutSettings& settings) {
  // The first call has no buffer and just counts the bytes; the second fills the string of exactly
  // that size. Both must get the same settings.
  std::string block(WriteAboutBlock(settings, nullptr), '\0');
  WriteAboutBlock(settings, block.data());
  return block;
}

Result<UpdaterAbout> ParseAboutBlock(std::string_view text) {
  // Cutting the text first bounds the work when a whole executable follows the marker.
  BlockReader reader(text.substr(0, kMaxAboutBlockBytes));
  return read_block(reader);
}

Result<std::optional<UpdaterAbout>> FindAboutBlock(std::string_view bytes) {
  std::optional<UpdaterAbout> found;
  std::size_t found_at = 0;
  for (std::size_t at = bytes.find(kAboutBeginMarker); at != std::string_view::npos;
       at = bytes.find(kAboutBeginMarker, at + 1)) {
    // A marker counts only between two newlines. One at byte 0 has none before it, and testing
    // that first keeps at - 1 from wrapping around.
    const std::size_t after = at + kAboutBeginMarker.size();
    if (at == 0 || bytes[at - 1] != '\n' || after >= bytes.size() || bytes[after] != '\n') {
      continue;
    }
    const Result<UpdaterAbout> about = ParseAboutBlock(bytes.substr(at));
    const std::string where = "the settings block at byte " + std::to_string(at);
    // A broken block ends the search even if a good one was found before it.
    if (!about) return Error{0, where + " is broken: " + about.error().message};
    // The search goes on to the end of the bytes after a good block, as only that can show that
    // there is no second one.
    if (found) {
      return Error{0, where + " is a second one, after the one at byte " +
                          std::to_string(found_at) + ": which one the updater uses is unknown"};
    }
    found = about.value();
    found_at = at;
  }
  return found;
}

std::string DescribeVersion(const UpdaterAbout& about) { return "freshen " + about.version; }

std::string DescribeAbout(const UpdaterAbout& about) {
  std::string text = DescribeVersion(about) + "\n";
  for (const std::string& url : about.base_urls) text += "UPDATE_BASE_URL: " + url + "\n";
  for (const MinisignPublicKey& key : about.trusted_keys) {
    text += "UPDATE_PUBLIC_KEY: key ID " + FormatKeyId(key.key_id) + " (" +
            MinisignPublicKeyLine(key) + ")\n";
  }
  text += "MAIN_PROGRAM: " + about.main_program + "\n";
  text += std::string("LAUNCH_WHEN_CURRENT: ") + (about.launch_when_current ? "ON" : "OFF") + "\n";
  text += "DOWNLOAD_RATE_LIMIT: " + std::to_string(about.download_rate_limit) +
          (about.download_rate_limit == 0 ? " (no limit)" : " bytes a second") + "\n";
  return text;
}

std::string JoinBaseUrls(const std::vector<std::string>& urls) {
  std::string joined;
  // The separator goes before each item but the first; an empty list gives an empty string.
  for (const std::string& url : urls) joined += (joined.empty() ? "" : ", ") + url;
  return joined;
}

std::string JoinKeyIds(const UpdaterAbout& about) {
  std::string joined;
  for (const MinisignPublicKey& key : about.trusted_keys) {
    joined += (joined.empty() ? "" : ", ") + FormatKeyId(key.key_id);
  }
  return joined;
}
