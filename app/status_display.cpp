/*
 * Passes the status operations on from free functions that any code can call to the one display
 * chosen with UseStatusDisplay.
 */
#include "status_display.h"

namespace {
// Read without a lock, so it has to be set before other threads report.
StatusDisplay* current_display = nullptr;
}

void UseStatusDisplay(StatusDisplay* display) { current_display = display; }

void SetStatusText(const std::string& text) {
  if (current_display) current_display->set_status_text(text);
}

void SetProgressMax(std::int32_t value) {
  if (current_display) current_display->set_progress_max(value);
}

void SetProgressMin(std::int32_t value) {
  if (current_display) current_display->set_progress_min(value);
}

void SetProgressPosition(std::int32_t value) {
  if (current_display) current_display->set_progress_position(value);
}

void ShowNotice(const std::string& caption, const std::string& text) {
  if (current_display) current_display->show_notice(caption, text);
}
