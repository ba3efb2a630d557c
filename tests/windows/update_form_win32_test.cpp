// The Win32 window in this test process, under Wine on a virtual X display, driven through the
// status operations from other threads as the workers drive it. The update run is not started.
#include "update_form_win32.h"

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "messages.h"
#include "scoped_shared_state.h"
#include "status_display.h"
#include "test_support.h"
#include "update_state.h"
#include "wide_string_win32.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Dispatches this thread's messages until done (a notice's own loop runs inside a dispatch),
// at least once, also when a loaded machine held the test past the deadline.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = kPatientWait) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const bool is_past_deadline = Clock::now() >= deadline;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (is_past_deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// The notice box that the thread shows, or null.
HWND notice_of(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t caption[64] = {};
        GetWindowTextW(window, caption, 64);
        if (wide_to_utf8(caption) != SNoticeCaption || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Someone else at the screen: waits for the form's notice, looks at it, and acts on it.
class User {
 public:
  explicit User(DWORD ui_thread, std::function<void(HWND)> act) {
    thread_ = std::thread([this, ui_thread, act = std::move(act)] {
      if (wait_until([&] { return (box_ = notice_of(ui_thread)) != nullptr; })) act(box_);
    });
  }
  ~User() { thread_.join(); }
  HWND box() const { return box_; }

 private:
  HWND box_ = nullptr;
  std::thread thread_;
};

std::string label_text(HWND label) {
  wchar_t text[256] = {};
  GetWindowTextW(label, text, 256);
  return wide_to_utf8(text);
}

class UpdateFormWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    form = TForm1::Create(false);
    ASSERT_NE(form, nullptr) << "needs a Wine server with an X display";
    form->Show();
  }
  void TearDown() override {
    form.reset();
    // A closed window leaves the message loop's end behind, which would end the next test's
    // notice box at once.
    MSG left;
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  ScopedSharedState shared_state;
  std::unique_ptr<TForm1> form;
};

TEST_F(UpdateFormWin32Test, RequestsFromAnotherThreadArriveInOrderAndTheCallerWaits) {
  EXPECT_EQ(label_text(form->Label1), SConnecting);
  std::atomic<bool> finished{false};
  std::vector<std::string> seen_by_worker;
  std::thread worker([&] {
    SetStatusText("first");
    seen_by_worker.push_back(label_text(form->Label1));
    SetProgressMax(200);
    SetProgressMin(0);
    SetProgressPosition(50);
    seen_by_worker.push_back(std::to_string(SendMessageW(form->ProgressBar1, PBM_GETPOS, 0, 0)));
    SetStatusText(SConfigMissing);
    seen_by_worker.push_back(label_text(form->Label1));
    finished = true;
  });
  EXPECT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
  // The bar's own range is 0 to 10000: a quarter of the way is 2500.
  EXPECT_EQ(seen_by_worker, (std::vector<std::string>{"first", "2500", SConfigMissing}));
  RECT label{};
  GetClientRect(form->Label1, &label);
  HDC context = GetDC(form->Label1);
  HGDIOBJ previous =
      SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(form->Label1, WM_GETFONT, 0, 0)));
  SIZE text{};
  const std::wstring wide = utf8_to_wide(SConfigMissing);
  GetTextExtentPoint32W(context, wide.c_str(), static_cast<int>(wide.size()), &text);
  SelectObject(context, previous);
  ReleaseDC(form->Label1, context);
  EXPECT_GE(label.right, text.cx) << "the label grows to its longest text";
}

TEST_F(UpdateFormWin32Test, NoticeBlocksItsCallerWhileTheTimerTicksUntilTheUserDismissesIt) {
  std::atomic<bool> returned{false};
  std::atomic<int> ticks_while_up{0};
  std::atomic<bool> returned_while_up{true};
  User user(GetCurrentThreadId(), [&](HWND box) {
    // Two ticks with the box up, then a look at the caller before dismissing it.
    const int ticks = form->timer_ticks();
    wait_until([&] { return form->timer_ticks() >= ticks + 2; });
    ticks_while_up = form->timer_ticks() - ticks;
    returned_while_up = returned.load();
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  std::thread worker([&] {
    ShowNotice(SNoticeCaption, SConnectFailed);
    returned = true;
  });
  EXPECT_TRUE(pump_until([&] { return returned.load(); }, 3 * kPatientWait));
  worker.join();
  ASSERT_NE(user.box(), nullptr) << "no notice";
  EXPECT_FALSE(returned_while_up.load()) << "the caller must wait for the user";
  EXPECT_GE(ticks_while_up.load(), 2) << "the timer keeps ticking";
  EXPECT_FALSE(form->is_closed()) << "a notice never closes the window";
}

TEST_F(UpdateFormWin32Test, TheRunEndingWhileANoticeIsUpReleasesItsCaller) {
  std::atomic<bool> returned{false};
  User user(GetCurrentThreadId(), [&](HWND) { UpdateDone = true; });
  std::thread worker([&] {
    ShowNotice(SNoticeCaption, SUpdateFailed);
    returned = true;
  });
  EXPECT_TRUE(pump_until([&] { return returned.load(); }, 2 * kPatientWait));
  worker.join();
  EXPECT_TRUE(form->is_closed());
}

TEST_F(UpdateFormWin32Test, RequestsAfterTheWindowOrTheFormIsGoneReturnAtOnce) {
  for (bool free_the_form : {false, true}) {
    SCOPED_TRACE(free_the_form ? "form freed" : "window closed");
    if (!form) form = TForm1::Create(false);
    ASSERT_NE(form, nullptr);
    form->Close();
    EXPECT_TRUE(form->is_closed());
    if (free_the_form) form.reset();
    std::atomic<bool> finished{false};
    // Nothing pumps the messages: the worker must not need it.
    std::thread worker([&] {
      SetStatusText("late");
      SetProgressPosition(50);
      ShowNotice(SNoticeCaption, SUpdateFailed);
      finished = true;
    });
    EXPECT_TRUE(wait_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(notice_of(GetCurrentThreadId()), nullptr);
  }
}

TEST_F(UpdateFormWin32Test, MovedToAScreenOfAnotherResolutionItLaysItselfOutAgain) {
  // What Windows sends when the window moves to a monitor of 144 dots per inch.
  RECT suggested{};
  GetWindowRect(form->window(), &suggested);
  SendMessageW(form->window(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  LOGFONTW font{};
  ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form->Label1, WM_GETFONT, 0, 0)),
                       sizeof font, &font),
            0);
  EXPECT_EQ(font.lfHeight, -18) << "12 pixels at 96 dots per inch";
  RECT bar{};
  GetWindowRect(form->ProgressBar1, &bar);
  MapWindowPoints(nullptr, form->window(), reinterpret_cast<POINT*>(&bar), 2);
  EXPECT_EQ(bar.left, 12);
  EXPECT_EQ(bar.top, 36);
  EXPECT_EQ(bar.right - bar.left, 506);
  EXPECT_EQ(bar.bottom - bar.top, 38);
  RECT label{};
  GetWindowRect(form->Label1, &label);
  MapWindowPoints(nullptr, form->window(), reinterpret_cast<POINT*>(&label), 2);
  EXPECT_EQ(label.left, 12);
  EXPECT_EQ(label.top, 12);
}

}  // namespace
