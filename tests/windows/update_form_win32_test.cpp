// The Win32 window in this test process, under Wine on a virtual X display, driven through the
// status operations from other threads as the workers drive it. The update run is not started.
#include "update_form_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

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

// Whether the font has a glyph of its own for every character: what it draws is no box.
bool draws_every_character(HFONT font, const std::wstring& text) {
  HDC context = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(context, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD converted = GetGlyphIndicesW(context, text.c_str(), static_cast<int>(text.size()),
                                           glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(context, previous);
  DeleteDC(context);
  return converted != GDI_ERROR &&
         std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) == glyphs.end();
}

// Which pixels of a picture hold ink: all but those of its most common colour.
std::vector<bool> ink_of(const std::vector<std::uint32_t>& pixels) {
  std::map<std::uint32_t, int> counts;
  for (std::uint32_t pixel : pixels) ++counts[pixel & 0x00FFFFFF];
  const std::uint32_t background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  std::vector<bool> ink;
  for (std::uint32_t pixel : pixels) ink.push_back((pixel & 0x00FFFFFF) != background);
  return ink;
}

// The pixels of a memory bitmap of the given size, after draw has drawn into it.
std::vector<std::uint32_t> picture_of(HDC screen, int width, int height,
                                      const std::function<void(HDC)>& draw) {
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  draw(memory);
  SelectObject(memory, previous);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return pixels;
}

// How many pixels of the text control on the screen differ in ink from the text drawn in the
// font, as the control draws it.
std::size_t ink_differing_from(HWND text, HFONT font, std::size_t* ink_on_screen) {
  RECT room{};
  GetClientRect(text, &room);
  POINT origin{0, 0};
  ClientToScreen(text, &origin);
  wchar_t content[256] = {};
  GetWindowTextW(text, content, 256);
  HDC screen = GetDC(nullptr);
  const std::vector<bool> shown = ink_of(picture_of(screen, room.right, room.bottom, [&](HDC dc) {
    BitBlt(dc, 0, 0, room.right, room.bottom, screen, origin.x, origin.y, SRCCOPY);
  }));
  const std::vector<bool> drawn = ink_of(picture_of(screen, room.right, room.bottom, [&](HDC dc) {
    FillRect(dc, &room, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ previous = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    RECT area = room;
    DrawTextW(dc, content, -1, &area, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, previous);
  }));
  ReleaseDC(nullptr, screen);
  *ink_on_screen = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), true));
  std::size_t differing = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) differing += shown[i] != drawn[i];
  return differing;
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

TEST_F(UpdateFormWin32Test, NoticeTextIsDrawnWholeInTheFaceTheWindowChose) {
  // The message font of a system without Chinese fonts draws boxes; the window's face does not.
  const HFONT window_font = reinterpret_cast<HFONT>(SendMessageW(form->Label1, WM_GETFONT, 0, 0));
  ASSERT_NE(window_font, nullptr);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  HFONT message_font = CreateFontIndirectW(&metrics.lfMessageFont);
  for (const char* notice : {SUpdateFailed, SConnectFailed}) {
    SCOPED_TRACE(notice);
    HFONT font_of_text = nullptr;
    RECT room{};
    SIZE needed{};
    std::size_t ink = 0, differing = 0, differing_in_message_font = 0;
    std::atomic<bool> returned{false};
    User user(GetCurrentThreadId(), [&](HWND box) {
      HWND text = FindWindowExW(box, nullptr, L"Static", utf8_to_wide(notice).c_str());
      font_of_text = reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0));
      GetClientRect(text, &room);
      HDC context = GetDC(text);
      HGDIOBJ previous = SelectObject(context, window_font);
      RECT area{0, 0, room.right, 0};
      const std::wstring wide = utf8_to_wide(notice);
      DrawTextW(context, wide.c_str(), -1, &area, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      needed = SIZE{area.right, area.bottom};
      SelectObject(context, previous);
      ReleaseDC(text, context);
      // What the screen shows, once the box has been painted there.
      wait_until([&] {
        differing = ink_differing_from(text, window_font, &ink);
        return ink > 0 && differing * 10 <= ink;
      });
      differing_in_message_font = ink_differing_from(text, message_font, &ink);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    std::thread worker([&] {
      ShowNotice(SNoticeCaption, notice);
      returned = true;
    });
    EXPECT_TRUE(pump_until([&] { return returned.load(); }, 2 * kPatientWait));
    worker.join();
    ASSERT_NE(user.box(), nullptr) << "no notice";
    EXPECT_EQ(font_of_text, window_font);
    EXPECT_TRUE(draws_every_character(window_font, utf8_to_wide(notice)));
    EXPECT_GE(room.right, needed.cx) << "the text has room across";
    EXPECT_GE(room.bottom, needed.cy) << "the text has room down";
    // The screen holds the text as the window's face draws it, and not as the message font does.
    EXPECT_GT(ink, 0u);
    EXPECT_LE(differing * 10, ink) << differing << " of " << ink << " pixels of ink differ";
    EXPECT_GT(differing_in_message_font, differing);
  }
  DeleteObject(message_font);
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
