#pragma once

#include <cstdint>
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

/// Chooses where the status operations go. Call before any worker starts; null drops them.
void UseStatusDisplay(StatusDisplay* display);

// The five status operations. Any thread may call them; each returns once carried out.
void SetStatusText(const std::string& text);
void SetProgressMax(std::int32_t value);
void SetProgressMin(std::int32_t value);
void SetProgressPosition(std::int32_t value);
void ShowNotice(const std::string& caption, const std::string& text);
