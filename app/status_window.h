#pragma once

#include <cstdint>
#include <functional>
#include <string>

/// What the status display needs of a window, whatever toolkit draws it. Every method but
/// post_to_ui_thread and is_ui_thread runs on the UI thread.
class StatusWindow {
 public:
  virtual ~StatusWindow() = default;
  virtual void set_label_text(const std::string& text) = 0;
  virtual void set_progress_max(std::int32_t value) = 0;
  virtual void set_progress_min(std::int32_t value) = 0;
  virtual void set_progress_position(std::int32_t value) = 0;
  /// Opens a modal information box with one OK button; on_dismissed runs on the UI thread once
  /// it is gone (at once when the window is). May return before or after the box is dismissed.
  virtual void open_notice(const std::string& caption, const std::string& text,
                           std::function<void()> on_dismissed) = 0;
  /// Whether the caller is the thread that runs the window's message loop. Any thread.
  virtual bool is_ui_thread() const = 0;
  /// Has the message loop run task soon. Any thread; a task that cannot be delivered any more
  /// (the window is gone) is dropped.
  virtual void post_to_ui_thread(std::function<void()> task) = 0;
};
