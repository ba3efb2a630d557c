#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// INI text as the profile functions treat it: section and key names match without regard to
// ASCII case; blanks around names and values are dropped; a value wholly inside matching
// double or single quotes loses them; lines starting with ';' are comments; LF and CRLF both
// end a line; a UTF-8 byte order mark at the start is ignored; the first occurrence of a
// section or a key is the one that counts.

/// The key's value in the section, or the empty text when the file, the section or the key is
/// missing or the file cannot be read. Never fails, never creates a file. Any thread.
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key);

/// INI text held in memory and parsed once, for many lookups in the same bytes: a manifest
/// whose signature was checked is read from what was checked, not from the disk again.
class IniText {
 public:
  explicit IniText(std::string content);
  ~IniText();
  IniText(IniText&&) noexcept;
  IniText& operator=(IniText&&) noexcept;

  /// The key's value in the section, by the same rules as ReadIniString.
  std::string value(std::string_view section, std::string_view key) const;
  /// Every key of the section with its value, in file order (a key given twice, twice).
  std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

 private:
  struct Parsed;
  std::unique_ptr<const Parsed> parsed_;
};

/// The INI file at path, parsed; nothing when no file stands at path. A file that is there but
/// cannot be read (no permission, a folder at its name, larger than the reader's limit) is an
/// error with the system's reason: it is never taken for a missing or an empty one. Any thread.
Result<std::optional<IniText>> ReadIniFile(const std::string& path);

/// Raised when WriteIniString cannot write; the file is then as it was.
class IniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Sets the key in the section, replacing the first occurrence's line in place, adding a
/// missing key at the end of its section and a missing section at the end of the file, and
/// keeping every other byte. A new file gets CRLF line ends. The file is replaced atomically;
/// no folder is created. Throws IniWriteError on failure. Any thread.
void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

/// The content with the named sections (matched without regard to case), their header lines
/// and every line up to the next section, removed; every other byte stays.
std::string WithoutIniSections(const std::string& content,
                               const std::vector<std::string>& sections);
