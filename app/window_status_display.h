#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "status_display.h"

class StatusWindow;

/// Carries status requests from any thread onto the UI thread, in the order asked, and keeps
/// the asking thread waiting until its request is done; for a notice, until the user has
/// dismissed the box. While a box is up, later requests wait their turn and the window keeps
/// repainting. Once the window has closed, requests return at once and do nothing; the form
/// is never touched again, so workers may keep the display for as long as they run.
class WindowStatusDisplay : public StatusDisplay,
                            public std::enable_shared_from_this<WindowStatusDisplay> {
 public:
  explicit WindowStatusDisplay(StatusWindow& window) : window_(window) {}

  void set_status_text(const std::string& text) override;
  void set_progress_max(std::int32_t value) override;
  void set_progress_min(std::int32_t value) override;
  void set_progress_position(std::int32_t value) override;
  void show_notice(const std::string& caption, const std::string& text) override;

  /// The window is gone: release every waiting request. UI thread.
  void close();
  /// Carries out what is queued, up to the next notice. UI thread.
  void drain_queue();

 private:
  struct Request {
    std::function<void()> action;  // empty for a notice
    std::string caption;
    std::string text;
    bool done = false;
  };

  void submit(std::shared_ptr<Request> request);
  void schedule_drain();
  void finish(Request& request);

  StatusWindow& window_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool drain_scheduled_ = false;
  bool notice_open_ = false;
  bool closed_ = false;
};
