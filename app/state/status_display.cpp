#include "status_display.h"

#include <mutex>

namespace {

// Workers are never joined, so a worker may ask for a status operation while the window is
// going away: each request holds its own reference to the display it is carried out on.
std::mutex display_mutex;
std::shared_ptr<StatusDisplay> current_display;

std::shared_ptr<StatusDisplay> installed_display() {
  std::lock_guard lock(display_mutex);
  return current_display;
}

}  // namespace

void UseStatusDisplay(std::shared_ptr<StatusDisplay> display) {
  std::lock_guard lock(display_mutex);
  current_display = std::move(display);
}

void SetStatusText(const std::string& text) {
  if (auto display = installed_display()) display->set_status_text(text);
}

void SetProgressMax(std::int32_t value) {
  if (auto display = installed_display()) display->set_progress_max(value);
}

void SetProgressMin(std::int32_t value) {
  if (auto display = installed_display()) display->set_progress_min(value);
}

void SetProgressPosition(std::int32_t value) {
  if (auto display = installed_display()) display->set_progress_position(value);
}

void ShowNotice(const std::string& caption, const std::string& text) {
  if (auto display = installed_display()) display->show_notice(caption, text);
}
