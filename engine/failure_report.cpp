/*
 * Formats a failure as one cleaned line and writes it to standard error, and for ReportFailure
 * also to a log that is cut back when it grows too long. One mutex covers both outputs.
 */
#include "failure_report.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "file_ops.h"
#include "unicode_text.h"
#include "update_names.h"
#include "update_state.h"

namespace {

// Not recursive: nothing called while it is held may report a failure through this code.
std::mutex report_mutex;

// Keeps the newest half, from the first line that starts in it.
void shorten_log(const std::string& path) {
  const Result<std::string> content = read_file(path, 2 * kMaxLogBytes);
  if (!content) {
    delete_file(path);
    return;
  }
  const std::string& text = content.value();
  // In "ab\ncd\nef\n", 9 bytes long, the search from 4 finds the newline at 5 and "ef\n" is kept.
  // Without a newline in the second half nothing is kept.
  std::size_t cut = text.find('\n', text.size() / 2);
  cut = cut == std::string::npos ? text.size() : cut + 1;
  (void)write_file_atomically(path, text.substr(cut));
}

// "2026-12-17T21:55:03Z ": when a line was written, in UTC, for reports from users anywhere.
// Under report_mutex, which keeps gmtime's shared result to one thread.
std::string log_time_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm* utc = std::gmtime(&now);
  char text[32];
  if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ ", utc) == 0) {
    return "0000-00-00T00:00:00Z ";
  }
  return text;
}

}  // namespace

static std::string reason_line(const std::string& what, const std::string& why) {
  return "freshen: " + with_controls_shown(WithoutPassword(what)) + ": " +
         with_controls_shown(WithoutPassword(why)) + "\n";
}

void ReportFailureOnStandardError(const std::string& what, const std::string& why) {
  const std::string line = reason_line(what, why);
  std::lock_guard lock(report_mutex);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ReportFailure(const std::string& what, const std::string& why) {
  const std::string line = reason_line(what, why);
  // Held until the log is shortened, so no other thread's line is appended between its reading and
  // its rewriting and then lost.
  std::lock_guard lock(report_mutex);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (ProgramDirectory.empty()) return;
  const std::string log = ProgramDirectory + kLogName;
  const Result<std::uint64_t> size = append_to_file(log, log_time_now() + line);
  if (size && size.value() > kMaxLogBytes) shorten_log(log);
}
