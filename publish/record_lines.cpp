/*
 * Checks a record's header line, then passes its other lines to a callback that can refuse them. A
 * missing file is an empty record: nothing is thrown and the callback is not called.
 */
#include "record_lines.h"

#include <filesystem>

#include "file_ops.h"
#include "publish_error.h"

void ReadRecordLines(const std::string& path, std::size_t max_bytes, std::string_view header,
                     const std::string& what, const std::string& expected,
                     const std::function<bool(std::string_view line)>& read_line) {
  if (!std::filesystem::exists(path)) return;
  const Result<std::string> text = read_file(path, max_bytes);
  if (!text) throw bad_input(text.error().message);
  std::string_view rest = text.value();
  if (!rest.starts_with(std::string(header) + "\n")) throw bad_input(path + ": not " + what);
  std::size_t line_number = 1;
  // Each pass cuts up to the newline before the next line, starting with the header's, so a last
  // line without a newline is still read. Blank lines are skipped but counted, which keeps the
  // number in the error that of the file.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    rest.remove_prefix(end + 1);
    const std::string_view line = rest.substr(0, rest.find('\n'));
    ++line_number;
    if (line.empty()) continue;
    if (!read_line(line)) {
      throw bad_input(path + ": line " + std::to_string(line_number) + " is not " + expected);
    }
  }
}
