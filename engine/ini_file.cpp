#include "ini_file.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ascii_case.h"
#include "file_ops.h"
#include "file_status.h"

namespace {

// Larger files are not INI files that we wrote or that a publisher meant; read them as empty.
constexpr std::size_t kMaxIniFileBytes = 16 << 20;

struct IniLine {
  enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
  std::string_view name;
  std::string_view value;
  std::size_t begin = 0;  // first byte of the line
  std::size_t end = 0;    // first byte of its line end (or of the file's end)
  std::size_t next = 0;   // first byte of the next line
};

std::string_view trim(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<IniLine> parse_lines(std::string_view content) {
  std::vector<IniLine> lines;
  std::size_t position = content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (position < content.size()) {
    std::size_t line_break = content.find('\n', position);
    std::size_t next = line_break == std::string_view::npos ? content.size() : line_break + 1;
    std::size_t end = line_break == std::string_view::npos ? content.size() : line_break;
    if (end > position && content[end - 1] == '\r') --end;
    IniLine line;
    line.begin = position;
    line.end = end;
    line.next = next;
    std::string_view text = trim(content.substr(position, end - position));
    if (text.starts_with('[')) {
      line.kind = IniLine::Kind::kSection;
      std::size_t close = text.find(']');
      line.name = trim(
          text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else if (!text.empty() && !text.starts_with(';')) {
      std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        line.kind = IniLine::Kind::kKey;
        line.name = trim(text.substr(0, equals));
        line.value = trim(text.substr(equals + 1));
      }
    }
    lines.push_back(line);
    position = next;
  }
  return lines;
}

struct Lookup {
  std::optional<std::size_t> section;  // index of the first matching section line
  std::optional<std::size_t> key;      // index of the first matching key line in it
  std::size_t section_end = 0;         // index after the section's last line
};

Lookup find(const std::vector<IniLine>& lines, std::string_view section, std::string_view key) {
  Lookup lookup;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == IniLine::Kind::kSection &&
        equal_ignoring_ascii_case(lines[i].name, section)) {
      lookup.section = i;
      break;
    }
  }
  if (!lookup.section) return lookup;
  std::size_t i = *lookup.section + 1;
  for (; i < lines.size() && lines[i].kind != IniLine::Kind::kSection; ++i) {
    if (!lookup.key && lines[i].kind == IniLine::Kind::kKey &&
        equal_ignoring_ascii_case(lines[i].name, key)) {
      lookup.key = i;
    }
  }
  lookup.section_end = i;
  return lookup;
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string line_ending_of(std::string_view content) {
  const std::size_t line_break = content.find('\n');
  if (line_break == std::string_view::npos) return "\r\n";
  return line_break > 0 && content[line_break - 1] == '\r' ? "\r\n" : "\n";
}

// Ends the file's last line, so that text appended after it starts a line of its own. A last
// line that ends in a lone CR only needs the LF.
void end_last_line(std::string& content, const std::string& eol) {
  if (content.empty() || content.back() == '\n') return;
  content += content.back() == '\r' ? std::string("\n") : eol;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key) {
  Result<std::string> content = read_file(path, kMaxIniFileBytes);
  if (!content) return {};
  return IniText(std::move(content).value()).value(section, key);
}

Result<std::optional<IniText>> ReadIniFile(const std::string& path) {
  Result<std::string> content = read_file(path, kMaxIniFileBytes);
  if (content) return std::optional<IniText>(IniText(std::move(content).value()));
  if (!name_is_taken(path)) return std::optional<IniText>();
  return content.error();
}

// The lines are views into the content, so both live together behind one pointer. A
// manifest of thousands of files is looked up once per file: the first section of each name
// and the first key of each name in it are indexed, as find() would find them.
struct IniText::Parsed {
  explicit Parsed(std::string text) : content(std::move(text)), lines(parse_lines(content)) {
    std::unordered_set<std::string> seen_sections;
    bool is_first_of_its_name = false;
    std::string section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == IniLine::Kind::kSection) {
        section = to_lower_ascii(std::string(lines[i].name));
        is_first_of_its_name = seen_sections.insert(section).second;
      } else if (lines[i].kind == IniLine::Kind::kKey && is_first_of_its_name) {
        first_key_line.emplace(index_key(section, lines[i].name), i);
      }
    }
  }
  static std::string index_key(std::string_view section, std::string_view key) {
    return to_lower_ascii(std::string(section)) + '\n' + to_lower_ascii(std::string(key));
  }
  const std::string content;
  const std::vector<IniLine> lines;
  std::unordered_map<std::string, std::size_t> first_key_line;
};

IniText::IniText(std::string content)
    : parsed_(std::make_unique<const Parsed>(std::move(content))) {}
IniText::~IniText() = default;
IniText::IniText(IniText&&) noexcept = default;
IniText& IniText::operator=(IniText&&) noexcept = default;

std::vector<std::pair<std::string, std::string>> IniText::entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> found;
  if (!parsed_) return found;
  const Lookup lookup = find(parsed_->lines, section, "");
  if (!lookup.section) return found;
  for (std::size_t i = *lookup.section + 1; i < lookup.section_end; ++i) {
    const IniLine& line = parsed_->lines[i];
    if (line.kind == IniLine::Kind::kKey) found.emplace_back(line.name, unquote(line.value));
  }
  return found;
}

std::string IniText::value(std::string_view section, std::string_view key) const {
  if (!parsed_) return {};  // moved from
  const auto found = parsed_->first_key_line.find(Parsed::index_key(section, key));
  if (found == parsed_->first_key_line.end()) return {};
  return std::string(unquote(parsed_->lines[found->second].value));
}

void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) {
    throw IniWriteError("write " + path + ": a section, key or value holds a line break");
  }
  // A link standing at the name is replaced, and what it points to is neither changed nor
  // copied into the new file.
  std::string content;
  if (is_regular_file_here(path)) {
    Result<std::string> existing = read_file(path, kMaxIniFileBytes);
    if (!existing) throw IniWriteError(existing.error().message);
    content = std::move(existing).value();
  }
  const std::string eol = line_ending_of(content);
  const std::string key_line = key + "=" + value;
  std::vector<IniLine> lines = parse_lines(content);
  Lookup lookup = find(lines, section, key);
  if (lookup.key) {
    const IniLine& line = lines[*lookup.key];
    content.replace(line.begin, line.end - line.begin, key_line);
  } else if (lookup.section) {
    // After the section's last line that is not blank, so blank separators stay below it.
    std::size_t last = *lookup.section;
    for (std::size_t i = last + 1; i < lookup.section_end; ++i) {
      if (!trim(std::string_view(content).substr(lines[i].begin, lines[i].end - lines[i].begin))
               .empty()) {
        last = i;
      }
    }
    const IniLine& line = lines[last];
    if (line.next > 0 && content[line.next - 1] == '\n') {
      content.insert(line.next, key_line + eol);
    } else {
      end_last_line(content, eol);
      content += key_line + eol;
    }
  } else {
    end_last_line(content, eol);
    content += "[" + section + "]" + eol + key_line + eol;
  }
  Result<void> written = write_file_atomically(path, content);
  if (!written) throw IniWriteError(written.error().message);
}

std::string WithoutIniSections(const std::string& content,
                               const std::vector<std::string>& sections) {
  std::string kept;
  bool is_dropping = false;
  std::size_t copied_up_to = 0;
  for (const IniLine& line : parse_lines(content)) {
    if (line.kind == IniLine::Kind::kSection) {
      is_dropping = false;
      for (const std::string& name : sections) {
        if (equal_ignoring_ascii_case(line.name, name)) is_dropping = true;
      }
    }
    if (!is_dropping) kept.append(content, copied_up_to, line.next - copied_up_to);
    copied_up_to = line.next;
  }
  return kept;
}
