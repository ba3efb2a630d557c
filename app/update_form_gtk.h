#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "progress_range.h"
#include "status_window.h"

class WindowStatusDisplay;

/// The updater's only window: a status line, a progress bar and a timer that closes the
/// window once the run is done. Lives on the UI thread; other threads reach it only through
/// the status operations (status_display.h).
class TForm1 : public StatusWindow {
 public:
  /// Builds the window (Timer1 starts counting here) and runs FormCreate as the last step.
  /// on_closed runs on the UI thread once the window is gone, by the timer or by the user.
  /// With start_update_run false, FormCreate only sets the connecting text (for tests).
  explicit TForm1(std::function<void()> on_closed, bool start_update_run = true);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  /// Shows the window centred on the desktop.
  void Show();
  /// Closes the window, as the user's close box does.
  void Close();
  bool is_closed() const { return window_ == nullptr; }

  /// Shows the connecting text and starts the check.
  void FormCreate();
  /// Closes the window once the run is done.
  void Timer1Timer();

  /// Where this window's status requests go. The window installs it (UseStatusDisplay) before
  /// FormCreate, so no worker ever reports to nobody.
  const std::shared_ptr<WindowStatusDisplay>& status_display() const { return display_; }

  // What the status display does to the window, on the UI thread.
  void set_label_text(const std::string& text) override;
  void set_progress_max(std::int32_t value) override;
  void set_progress_min(std::int32_t value) override;
  void set_progress_position(std::int32_t value) override;
  /// The box is not modal for the caller: on_dismissed runs once the user has closed it.
  void open_notice(const std::string& caption, const std::string& text,
                   std::function<void()> on_dismissed) override;
  bool is_ui_thread() const override;
  void post_to_ui_thread(std::function<void()> task) override;

  // The widgets' state, read on the UI thread (tests use them).
  std::string label_text() const;
  std::int32_t progress_min() const { return progress_.min; }
  std::int32_t progress_max() const { return progress_.max; }
  std::int32_t progress_position() const { return progress_.position; }
  /// The fraction of the bar that is filled, 0 to 1.
  double progress_fraction() const { return progress_.fraction(); }
  int timer_ticks() const { return timer_ticks_; }
  /// The information box that is up, or null.
  GtkWidget* open_notice_dialog() const { return notice_; }

  GtkWidget* window() const { return window_; }
  GtkWidget* Label1 = nullptr;
  GtkWidget* ProgressBar1 = nullptr;

 private:
  static gboolean on_timer(gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void show_error_box(const std::string& text);
  void update_bar();

  std::function<void()> on_closed_;
  bool start_update_run_;
  std::shared_ptr<WindowStatusDisplay> display_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notice_ = nullptr;
  guint Timer1 = 0;
  int timer_ticks_ = 0;
  ProgressRange progress_;
};
