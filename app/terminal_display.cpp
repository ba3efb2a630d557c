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
  std::fputs(line.c_str(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}
