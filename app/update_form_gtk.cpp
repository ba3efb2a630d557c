/*
 * Draws the update window with GTK 3 and applies status requests to its widgets. The constructor
 * builds the widgets, starts the timer, installs the display and lastly starts the check. Tasks
 * posted from other threads wait in a locked, process-wide queue until a callback in the main loop
 * runs them. Each timer tick looks at UpdateDone; the tick, Close and the user's close box all end
 * in on_destroy, which stops the timer, closes the display and calls on_closed_. A null window_
 * marks the window as gone.
 */
#include "update_form_gtk.h"

#include <cmath>
#include <deque>
#include <mutex>

#include "messages.h"
#include "update_run.h"
#include "update_state.h"
#include "window_status_display.h"

namespace {

// Layout in pixels at 96 dots per inch; everything scales with the screen's resolution.
constexpr int kClientWidth = 353;
constexpr int kClientHeight = 59;
constexpr int kLabelLeft = 8, kLabelTop = 8;
// The numbers depend on each other: 8 + 337 leaves 8 of the 353 pixels free on the right, and 24 +
// 25 leaves 10 of the 59 below.
constexpr int kBarLeft = 8, kBarTop = 24, kBarWidth = 337, kBarHeight = 25;
constexpr int kFontPixels = 12;
constexpr guint kTimerIntervalMs = 500;

// GDK reports a negative resolution when none is set, and the layout then stays unscaled. 120 dots
// per inch give 1.25.
double screen_scale() {
  const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Rounds to the nearest pixel: 353 at a scale of 1.25 is 441.25 and becomes 441.
int scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

// The rules find their widgets by the names Form1 and ProgressBar1, which the constructor must set
// to the same spelling. At scale 1 the bar gets a minimum height of 25 - 2 = 23 pixels.
void apply_style(double scale) {
  // "宋体" first; where it is missing, a face that shows Simplified Chinese at the same size.
  const std::string css =
      "#Form1, #Form1 * { font-family: \"宋体\", \"SimSun\", \"WenQuanYi Micro Hei\", "
      "\"Noto Sans CJK SC\", sans-serif; font-size: " +
      std::to_string(scaled(kFontPixels, scale)) +
      "px; font-weight: normal; }\n"
      "#ProgressBar1 trough, #ProgressBar1 progress { min-height: " +
      std::to_string(scaled(kBarHeight, scale) - 2) + "px; border-radius: 0; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the style outlives this one.
  g_object_unref(provider);
}

// Tasks for the UI thread travel through a queue of our own, guarded by our own mutex, rather
// than as GLib's data pointer: the hand-over is then plain to the thread sanitizer as well. The
// queue lives as long as the process, so an idle call never outlives it; a task left when the
// window goes holds nothing that dies with it.
std::mutex& ui_tasks_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<std::function<void()>>& ui_tasks() {
  static std::deque<std::function<void()>> tasks;
  return tasks;
}

// Empties the whole queue in one call. After three quick posts the first callback runs all three
// tasks, and the other two find the queue empty and end.
gboolean run_ui_tasks(gpointer) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(ui_tasks_mutex());
      if (ui_tasks().empty()) break;
      task = std::move(ui_tasks().front());
      ui_tasks().pop_front();
    }
    // Runs outside the lock, so a task may itself post another task, and other threads can post
    // while it works.
    task();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

TForm1::TForm1(std::function<void()> on_closed, bool start_update_run)
    : on_closed_(std::move(on_closed)),
      start_update_run_(start_update_run),
      display_(std::make_shared<WindowStatusDisplay>(*this)) {
  Form1 = this;
  const double scale = screen_scale();
  apply_style(scale);
  g_set_application_name(SAppTitle);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "Form1");
  gtk_window_set_title(GTK_WINDOW(window_), SAppTitle);
  // With resizing off, the window takes its size from the size request of its content, set just
  // below.
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "destroy", G_CALLBACK(&TForm1::on_destroy), this);

  GtkWidget* client = gtk_fixed_new();
  gtk_widget_set_size_request(client, scaled(kClientWidth, scale), scaled(kClientHeight, scale));
  gtk_container_add(GTK_CONTAINER(window_), client);

  ProgressBar1 = gtk_progress_bar_new();
  gtk_widget_set_name(ProgressBar1, "ProgressBar1");
  gtk_widget_set_size_request(ProgressBar1, scaled(kBarWidth, scale), scaled(kBarHeight, scale));
  gtk_fixed_put(GTK_FIXED(client), ProgressBar1, scaled(kBarLeft, scale), scaled(kBarTop, scale));

  Label1 = gtk_label_new(SProgress);
  gtk_widget_set_name(Label1, "Label1");
  gtk_label_set_single_line_mode(GTK_LABEL(Label1), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(Label1), FALSE);
  gtk_label_set_xalign(GTK_LABEL(Label1), 0.0f);
  gtk_fixed_put(GTK_FIXED(client), Label1, scaled(kLabelLeft, scale), scaled(kLabelTop, scale));

  Timer1 = g_timeout_add(kTimerIntervalMs, &TForm1::on_timer, this);
  update_bar();
  // Workers may report within milliseconds of starting: the display is in place first.
  UseStatusDisplay(display_);
  FormCreate();
}

// Handlers are disconnected before the window is destroyed, so on_destroy does not run and
// on_closed_ is not called for a form that is being deleted. Timer1 is still nonzero here if the
// window was open until now; on_destroy has zeroed it otherwise.
TForm1::~TForm1() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (Timer1) g_source_remove(Timer1);
  display_->close();
  // Cleared late, because a notice that goes down with the window still looks at Form1 in its
  // destroy handler.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::Show() {
  if (window_) gtk_widget_show_all(window_);
}

void TForm1::Close() {
  if (window_) gtk_widget_destroy(window_);
}

void TForm1::FormCreate() {
  gtk_label_set_text(GTK_LABEL(Label1), SConnecting);
  if (!start_update_run_) return;
  if (!StartCheck()) show_error_box(SStartFailed);
}

void TForm1::Timer1Timer() {
  // UpdateDone is polled, not signalled: if it is set 120 ms after a tick, the window closes about
  // 380 ms later.
  if (UpdateDone.load()) Close();
}

gboolean TForm1::on_timer(gpointer self) {
  auto* form = static_cast<TForm1*>(self);
  ++form->timer_ticks_;
  form->Timer1Timer();
  // The tick may just have closed the window, so the form is read once more here; on_closed must
  // therefore not delete it.
  return form->is_closed() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void TForm1::on_destroy(GtkWidget*, gpointer self) {
  auto* form = static_cast<TForm1*>(self);
  // Cleared first, so that whatever runs from here on sees a closed window and leaves the widgets
  // alone.
  form->window_ = nullptr;
  form->notice_ = nullptr;
  if (form->Timer1) {
    g_source_remove(form->Timer1);
    form->Timer1 = 0;
  }
  form->display_->close();
  if (form->on_closed_) form->on_closed_();
}

void TForm1::set_label_text(const std::string& text) {
  // Label1 keeps its old value after the window is destroyed; window_ is what tells whether the
  // label still exists.
  if (Label1 && window_) gtk_label_set_text(GTK_LABEL(Label1), text.c_str());
}

std::string TForm1::label_text() const {
  return Label1 && window_ ? gtk_label_get_text(GTK_LABEL(Label1)) : "";
}

void TForm1::set_progress_max(std::int32_t value) {
  // The value is kept even when there is no bar left to draw, so the getters stay correct after
  // closing.
  progress_.max = value;
  update_bar();
}

void TForm1::set_progress_min(std::int32_t value) {
  progress_.min = value;
  update_bar();
}

void TForm1::set_progress_position(std::int32_t value) {
  progress_.position = value;
  update_bar();
}

// True for the thread that currently owns GLib's default context, which a thread does while it
// runs the main loop. Before the loop runs, this can be false even on the thread that built the
// window.
bool TForm1::is_ui_thread() const { return g_main_context_is_owner(g_main_context_default()); }

void TForm1::post_to_ui_thread(std::function<void()> task) {
  {
    std::lock_guard lock(ui_tasks_mutex());
    ui_tasks().push_back(std::move(task));
  }
  // The task is queued before the callback is scheduled, so the callback cannot miss it. The
  // default priority puts it ahead of GTK's redraws, which ordinary idle priority would not.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_ui_tasks, nullptr, nullptr);
}

void TForm1::update_bar() {
  if (ProgressBar1 && window_) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar1), progress_fraction());
  }
}

void TForm1::open_notice(const std::string& caption, const std::string& text,
                         std::function<void()> on_dismissed) {
  // With no window there is nothing to dismiss, yet the caller may be waiting, so it is released
  // at once.
  if (!window_) {
    on_dismissed();
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // GTK 3 no longer draws the message type's icon by itself; the notice shows it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(
      GTK_MESSAGE_DIALOG(dialog),
      gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_set(dialog, "message-type", GTK_MESSAGE_INFO, nullptr);
  notice_ = dialog;
  // Lives on the heap because this method returns while the box is still up. The destroy
  // connection owns it and deletes it when the handler is disconnected.
  auto* callback = new std::function<void()>(std::move(on_dismissed));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint, gpointer) {
                          gtk_widget_destroy(GTK_WIDGET(box));
                        }),
                        nullptr, nullptr, GConnectFlags(0));
  // The OK button, the box's close button and the loss of the parent window all end in this
  // signal, so on_dismissed is called from this one place.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget* box, gpointer data) {
        auto* dismissed = static_cast<std::function<void()>*>(data);
        // Goes through the global because the form may be gone by now. The comparison keeps a
        // newer notice on record when an older box closes.
        if (Form1 && Form1->notice_ == box) Form1->notice_ = nullptr;
        (*dismissed)();
      }),
      callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

// Returns without waiting for an answer, which lets FormCreate call it from inside the
// constructor.
void TForm1::show_error_box(const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), SAppTitle);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(box);
}
