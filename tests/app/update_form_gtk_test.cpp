/*
 * Tests the update window on a GTK display, with the test's own thread as the one that runs the
 * GTK loop. Worker threads send texts, progress and notices through free functions that wait for
 * that loop, so a test starts its worker, pumps until a condition holds and only then joins;
 * joining first would leave both threads waiting. Further tests cover the layout, the timer that
 * closes the window once UpdateDone is set, and requests made after the window is closed or freed,
 * which must return with no loop running.
 */
#include "update_form_gtk.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "messages.h"
#include "scoped_shared_state.h"
#include "status_display.h"
#include "test_support.h"
#include "update_state.h"
#include "window_status_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real window under the test display (xvfb-run). The update run itself is not started:
// these tests drive the window through the status operations as the workers do.
class UpdateFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loaded test display may turn a connection away for a moment; ask again before failing.
    ASSERT_TRUE(wait_until([] { return gtk_init_check(nullptr, nullptr); }))
        << "needs a display: run under xvfb-run";
    form = std::make_unique<TForm1>([this] { ++closed_calls; }, false);
    form->Show();
    pump_until([&] { return gtk_widget_get_mapped(form->window()); });
  }
  // Frees the form while the whole fixture still exists: closed_calls is declared after form and
  // so would be destroyed before it, yet the form's callback increments it. The short pump handles
  // events still queued.
  void TearDown() override {
    form.reset();
    pump_for(20ms);
  }

  // The loop runs at least once, also when a loaded machine held the test past the deadline.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = kPatientWait) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Read before the events are handled, so a pass that itself overruns the deadline is
      // followed by one more full pass and check.
      const bool is_past_deadline = Clock::now() >= deadline;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      if (is_past_deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  static void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
  }
  // GDK gives a negative resolution when none is set, which counts as unscaled. At 120 dots per
  // inch the factor is 1.25, and scaled(59) rounds 73.75 to 74.
  static double scale() {
    const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    return dpi > 0 ? dpi / 96.0 : 1.0;
  }
  static int scaled(int pixels) { return static_cast<int>(std::lround(pixels * scale())); }

  ScopedSharedState shared_state;
  std::unique_ptr<TForm1> form;
  std::atomic<int> closed_calls{0};
};

TEST_F(UpdateFormTest, WindowIsLaidOutAndFixed) {
  GtkWindow* window = GTK_WINDOW(form->window());
  EXPECT_STREQ(gtk_window_get_title(window), "更新程序");
  EXPECT_STREQ(g_get_application_name(), "更新程序");
  EXPECT_FALSE(gtk_window_get_resizable(window));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, scaled(353));
  EXPECT_EQ(height, scaled(59));

  GtkAllocation label{}, bar{};
  gtk_widget_get_allocation(form->Label1, &label);
  gtk_widget_get_allocation(form->ProgressBar1, &bar);
  EXPECT_EQ(label.x, scaled(8));
  EXPECT_EQ(label.y, scaled(8));
  EXPECT_EQ(bar.x, scaled(8));
  EXPECT_EQ(bar.y, scaled(24));
  // Unscaled, the bar ends at 8 + 337 = 345, which leaves the same 8 pixels free on the right of
  // the 353 wide window as on its left.
  EXPECT_EQ(bar.width, scaled(337));
  EXPECT_EQ(bar.height, scaled(25));
  EXPECT_EQ(form->progress_min(), 0);
  EXPECT_EQ(form->progress_max(), 100);
  EXPECT_EQ(form->progress_position(), 0);
  EXPECT_DOUBLE_EQ(form->progress_fraction(), 0.0);
}

TEST_F(UpdateFormTest, FirstTextIsConnectingAndLongestTextFitsOnOneLine) {
  EXPECT_EQ(form->label_text(), SConnecting);
  std::thread worker([] { SetStatusText(SConfigMissing); });
  pump_until([&] { return form->label_text() == SConfigMissing; });
  worker.join();
  // The natural width is what the text needs unwrapped; the label has to be allocated at least
  // that much.
  int natural_width = 0;
  gtk_widget_get_preferred_width(form->Label1, nullptr, &natural_width);
  GtkAllocation label{};
  // The new size is allocated at the next frame, whenever the loaded machine gets to it.
  EXPECT_TRUE(pump_until([&] {
    gtk_widget_get_allocation(form->Label1, &label);
    return label.width >= natural_width;
  })) << "the label grows to its text: "
      << label.width << " of " << natural_width << " pixels";
  EXPECT_LT(label.height, scaled(12) * 2) << "one line";
  PangoFontDescription* font = nullptr;
  // The style context hands out a copy of the font, which the test must free.
  gtk_style_context_get(gtk_widget_get_style_context(form->Label1), GTK_STATE_FLAG_NORMAL, "font",
                        &font, nullptr);
  ASSERT_NE(font, nullptr);
  // Pango counts PANGO_SCALE units to a point. Unscaled, 12 * 72 / 96 gives 9 points; both sides
  // are whole-number divisions that drop a fraction.
  EXPECT_EQ(pango_font_description_get_size(font) / PANGO_SCALE, scaled(12) * 72 / 96)
      << "12 pixels";
  pango_font_description_free(font);
}

TEST_F(UpdateFormTest, RequestsFromAnotherThreadArriveInOrderAndTheCallerWaits) {
  std::atomic<bool> finished{false};
  std::vector<std::string> seen_by_worker;
  std::thread worker([&] {
    SetStatusText("first");
    // Reading the label right after the call shows the new text only if SetStatusText returned
    // after the loop had applied it.
    seen_by_worker.push_back(form->label_text());
    SetProgressMax(200);
    SetProgressMin(0);
    SetProgressPosition(50);
    seen_by_worker.push_back(std::to_string(form->progress_position()));
    SetStatusText("second");
    seen_by_worker.push_back(form->label_text());
    finished = true;
  });
  EXPECT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
  // The vector has no lock of its own, so it is read only after the join.
  EXPECT_EQ(seen_by_worker, (std::vector<std::string>{"first", "50", "second"}));
  // Position 50 in the range 0 to 200.
  EXPECT_DOUBLE_EQ(form->progress_fraction(), 0.25);
}

TEST_F(UpdateFormTest, NoticeBlocksItsCallerWhileTheWindowRepaintsAndTheTimerTicks) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowNotice(SNoticeCaption, SConnectFailed);
    returned = true;
  });
  ASSERT_TRUE(pump_until([&] { return form->open_notice_dialog() != nullptr; }));
  GtkWidget* dialog = form->open_notice_dialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "提示");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(form->window()));
  // g_object_get returns a copy of the text, hence the g_free; the icon name further down belongs
  // to the image and is not freed.
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  EXPECT_STREQ(text, "服务器连接失败！");
  g_free(text);
  GtkMessageType type{};
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  // GTK 3 marks this getter as deprecated; the macros silence the warning for this one call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  const gchar* icon = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
  EXPECT_STREQ(icon, "dialog-information");

  // Counted in ticks, not in time: a loaded machine may run the loop late.
  const int ticks_before = form->timer_ticks();
  EXPECT_TRUE(pump_until([&] { return form->timer_ticks() - ticks_before >= 2; }))
      << "the timer keeps ticking";
  EXPECT_FALSE(returned.load()) << "the caller must wait for the user";

  // Stands in for the user pressing OK, the answer the worker is waiting for.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(form->open_notice_dialog(), nullptr);
  EXPECT_FALSE(form->is_closed()) << "a notice never closes the window";
}

TEST_F(UpdateFormTest, WindowClosesAtTheFirstTickAfterTheRunIsDone) {
  // With UpdateDone still unset, ticks alone must not close the window.
  pump_for(600ms);
  EXPECT_FALSE(form->is_closed());
  // Nothing pumps the loop between this reading and setting UpdateDone, so no tick can slip in and
  // the closing one must be exactly ticks + 1.
  const int ticks = form->timer_ticks();
  UpdateDone = true;
  EXPECT_TRUE(pump_until([&] { return form->is_closed(); }));
  EXPECT_EQ(form->timer_ticks(), ticks + 1);
  EXPECT_EQ(closed_calls.load(), 1);
}

TEST_F(UpdateFormTest, RequestsAfterCloseReturnAtOnce) {
  form->Close();
  EXPECT_TRUE(form->is_closed());
  EXPECT_EQ(closed_calls.load(), 1);
  // If either call still waited for the loop, finished would stay false until wait_until gave up.
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    SetStatusText("late");
    ShowNotice(SNoticeCaption, SUpdateFailed);
    finished = true;
  });
  // Nothing pumps the loop: the worker must not need it.
  EXPECT_TRUE(wait_until([&] { return finished.load(); }));
  worker.join();
}

// The worker calls free functions and holds no pointer to the form. TearDown resets form a second
// time, which does nothing on an empty pointer.
TEST_F(UpdateFormTest, RequestsAfterTheFormIsGoneAreDroppedSafely) {
  // Workers are never joined: one may still report after the window and its form are freed.
  form.reset();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    SetStatusText("late");
    SetProgressPosition(50);
    ShowNotice(SNoticeCaption, SUpdateFailed);
    finished = true;
  });
  EXPECT_TRUE(wait_until([&] { return finished.load(); }));
  worker.join();
}

TEST_F(UpdateFormTest, ClosingTheWindowReleasesAWaitingNotice) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowNotice(SNoticeCaption, SUpdateFailed);
    returned = true;
  });
  ASSERT_TRUE(pump_until([&] { return form->open_notice_dialog() != nullptr; }));
  // Nobody answers the dialog here, so only the close can let the worker's ShowNotice return.
  form->Close();
  EXPECT_TRUE(pump_until([&] { return returned.load(); }));
  worker.join();
}

}  // namespace
