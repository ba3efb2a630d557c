#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "status_display.h"

/// The display of a run without a window: every change of the status line is one line on the
/// stream, holding exactly the new text; a notice is one line "caption: text" and waits for
/// nobody. The progress bar has no line of its own. Any thread may call it.
class TerminalDisplay : public StatusDisplay {
 public:
  explicit TerminalDisplay(std::FILE* stream) : stream_(stream) {}

  void set_status_text(const std::string& text) override;
  void set_progress_max(std::int32_t) override {}
  void set_progress_min(std::int32_t) override {}
  void set_progress_position(std::int32_t) override {}
  void show_notice(const std::string& caption, const std::string& text) override;

 private:
  void print_line(const std::string& line);

  std::FILE* stream_;
  std::mutex mutex_;
  std::string shown_text_;
  bool has_shown_text_ = false;
};
