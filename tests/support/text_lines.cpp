/*
 * Breaks captured output into lines at '\n' and filters or trims them for comparison, with
 * lines_in as the one rule for what a line is.
 */
#include "text_lines.h"

std::vector<std::string> lines_in(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "a\n" gives one line, not an extra empty one, while "a\n\nb" keeps its empty middle line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string without_log_times(const std::string& log) {
  // Each 'd' stands for one digit and the rest must match exactly; ranges are not checked, so
  // month 99 passes.
  static const std::string kForm = "dddd-dd-ddTdd:dd:ddZ ";
  std::string kept;
  for (const std::string& line : lines_in(log)) {
    bool is_timed = line.size() >= kForm.size();
    for (std::size_t i = 0; is_timed && i < kForm.size(); ++i) {
      is_timed = kForm[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kForm[i];
    }
    kept += is_timed ? line.substr(kForm.size()) : "<no time> " + line;
    kept += '\n';
  }
  return kept;
}

bool is_reason_line(const std::string& line) { return line.rfind("freshen: ", 0) == 0; }

std::vector<std::string> reasons_in(const std::string& text) {
  std::vector<std::string> reasons;
  for (const std::string& line : lines_in(text)) {
    if (is_reason_line(line)) reasons.push_back(line);
  }
  return reasons;
}
