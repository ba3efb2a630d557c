#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// Where the status operations land: the window, or the terminal when there is no display.
/// Implementations carry each request out in the order asked and return once it is done.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  virtual void set_status_text(const std::string& text) = 0;
  virtual void set_progress_max(std::int32_t value) = 0;
  virtual void set_progress_min(std::int32_t value) = 0;
  virtual void set_progress_position(std::int32_t value) = 0;
  /// Returns once the user has dismissed the notice (at once where nobody can).
  virtual void show_notice(const std::string& caption, const std::string& text) = 0;
};

/// Chooses where the status operations go; null drops them. Any thread may call it. A worker
/// that is carrying out a request keeps the display it started with alive until the request
/// returns, so a display that is replaced or closed is never used after it is gone; a closed
/// display drops what it is asked.
void UseStatusDisplay(std::shared_ptr<StatusDisplay> display);

// The five status operations. Any thread may call them; each returns once carried out.
void SetStatusText(const std::string& text);
void SetProgressMax(std::int32_t value);
void SetProgressMin(std::int32_t value);
void SetProgressPosition(std::int32_t value);
void ShowNotice(const std::string& caption, const std::string& text);
