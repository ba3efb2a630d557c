#include "terminal_display.h"

void TerminalDisplay::set_status_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (has_shown_text_ && text == shown_text_) return;
  has_shown_text_ = true;
  shown_text_ = text;
  print_line(text);
}

void TerminalDisplay::show_notice(const std::string& caption, const std::string& text) {
  std::lock_guard lock(mutex_);
  print_line(caption + ": " + text);
}

void TerminalDisplay::print_line(const std::string& line) {
  // One call per line, so that a reason line from another thread never lands inside it.
  std::fputs((line + "\n").c_str(), stream_);
  std::fflush(stream_);
}
