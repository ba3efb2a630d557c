#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "progress_range.h"
#include "status_window.h"

class WindowStatusDisplay;

/// The updater's only window, in plain Win32: a status line, a progress bar and a timer that
/// closes the window once the run is done. Lives on the UI thread; other threads reach it only
/// through the status operations (status_display.h), which post to its message queue.
class TForm1 : public StatusWindow {
 public:
  /// Builds the window (Timer1 starts counting here) and runs FormCreate as the last step.
  /// Null, with nothing started, when the system gives us no window (no desktop to show it
  /// on). With start_update_run false, FormCreate only sets the connecting text (for tests).
  static std::unique_ptr<TForm1> Create(bool start_update_run = true);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  /// Shows the window centred on the desktop.
  void Show();
  /// Closes the window, as the user's close box does.
  void Close();
  bool is_closed() const { return window_ == nullptr; }
  /// Dispatches the thread's messages until the window has closed.
  void RunMessageLoop();

  /// Shows the connecting text and starts the check.
  void FormCreate();
  /// Closes the window once the run is done.
  void Timer1Timer();

  // What the status display does to the window, on the UI thread.
  void set_label_text(const std::string& text) override;
  void set_progress_max(std::int32_t value) override;
  void set_progress_min(std::int32_t value) override;
  void set_progress_position(std::int32_t value) override;
  /// Returns once the user has dismissed the box; the window keeps repainting meanwhile.
  void open_notice(const std::string& caption, const std::string& text,
                   std::function<void()> on_dismissed) override;
  bool is_ui_thread() const override;
  void post_to_ui_thread(std::function<void()> task) override;

  HWND window() const { return window_; }
  /// How often Timer1 has fired; any thread may ask.
  int timer_ticks() const { return timer_ticks_.load(); }
  HWND Label1 = nullptr;
  HWND ProgressBar1 = nullptr;

 private:
  explicit TForm1(bool start_update_run);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void create_components();
  void lay_out(UINT dpi);
  void fit_label();
  void update_bar();
  void closed();

  bool start_update_run_;
  std::shared_ptr<WindowStatusDisplay> display_;
  HWND window_ = nullptr;
  // Read by workers that post to the window; null once it is gone.
  std::atomic<HWND> posting_target_{nullptr};
  DWORD ui_thread_ = 0;
  UINT dpi_ = 96;
  std::atomic<int> timer_ticks_{0};
  HFONT font_ = nullptr;
  ProgressRange progress_;
};
