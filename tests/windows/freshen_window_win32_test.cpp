// The real freshen.exe in its window, under Wine on a virtual X display (scripts/test-windows
// starts the Wine server with one for these tests alone). Nothing listens on the port it was
// built for, so every run ends on the connection notice.
// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

namespace {

using namespace std::chrono_literals;

struct WindowSearch {
  DWORD process_id;
  std::wstring caption;
  HWND found = nullptr;
};

// The shown top-level window of the process with this caption, or null.
HWND window_of(DWORD process_id, const std::string& caption) {
  WindowSearch search{process_id, utf8_to_wide(caption)};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (owner != wanted->process_id || !IsWindowVisible(window) || wanted->caption != text) {
          return TRUE;
        }
        wanted->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whether the process shows any top-level window at all.
bool shows_a_window(DWORD process_id) {
  WindowSearch search{process_id, L""};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != wanted->process_id || !IsWindowVisible(window)) return TRUE;
        wanted->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found != nullptr;
}

// A component's place inside the window's client area.
RECT place_in_client(HWND window, HWND component) {
  RECT rect{};
  GetWindowRect(component, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// What the screen shows of a window, as 32-bit pixels (0x00RRGGBB), row by row from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  bool save_as_bitmap(const std::string& path) const {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size() * 4);
    std::FILE* out = _wfopen(system_path(path).c_str(), L"wb");
    if (!out) return false;
    bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                   std::fwrite(&header, sizeof header, 1, out) == 1 &&
                   std::fwrite(pixels.data(), 4, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
  }
};

Picture capture_client_area(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Picture picture;
  picture.width = client.right;
  picture.height = client.bottom;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, picture.width, picture.height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.width, picture.height, screen, origin.x, origin.y, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = picture.width;
  format.bmiHeader.biHeight = -picture.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(picture.height), picture.pixels.data(), &format,
            DIB_RGB_COLORS);
  for (std::uint32_t& pixel : picture.pixels) pixel &= 0x00FFFFFF;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

std::uint32_t as_pixel(COLORREF colour) {
  return (std::uint32_t{GetRValue(colour)} << 16) | (std::uint32_t{GetGValue(colour)} << 8) |
         GetBValue(colour);
}

class FreshenWindowWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("freshen.exe")).c_str(),
                          system_path(program / "freshen.exe").c_str(), FALSE));
  }
  TempFolder program;
};

TEST_F(FreshenWindowWin32Test, IsLaidOutAndShowsItsTextsThenTheNoticeOnEveryStart) {
  for (int start = 1; start <= 20; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    RunningProgram run(program / "freshen.exe");
    ASSERT_TRUE(run.is_started());
    HWND notice = nullptr;
    ASSERT_TRUE(wait_until([&] {
      return (notice = window_of(run.id(), SNoticeCaption)) != nullptr;
    })) << "no notice";
    HWND window = window_of(run.id(), SAppTitle);
    ASSERT_NE(window, nullptr) << "no window";
    EXPECT_EQ(GetWindow(notice, GW_OWNER), window) << "the notice belongs to the window";
    EXPECT_NE(FindWindowExW(notice, nullptr, L"Static", utf8_to_wide(SConnectFailed).c_str()),
              nullptr);

    // Dismissed, the notice lets the window be; it stays open until the user closes it.
    PostMessageW(notice, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(notice); }));

    if (start == 1) {
      RECT client{};
      GetClientRect(window, &client);
      EXPECT_EQ(client.right, 353);
      EXPECT_EQ(client.bottom, 59);
      const LONG style = GetWindowLongW(window, GWL_STYLE);
      EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << "not resizable, no maximise box";
      EXPECT_NE(style & WS_MINIMIZEBOX, 0);

      HWND bar = FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
      HWND label = FindWindowExW(window, nullptr, L"Static", nullptr);
      ASSERT_TRUE(bar && label);
      const RECT bar_place = place_in_client(window, bar);
      EXPECT_EQ(bar_place.left, 8);
      EXPECT_EQ(bar_place.top, 24);
      EXPECT_EQ(bar_place.right - bar_place.left, 337);
      EXPECT_EQ(bar_place.bottom - bar_place.top, 25);
      EXPECT_NE(GetWindowLongW(bar, GWL_STYLE) & PBS_SMOOTH, 0);
      wchar_t text[256] = {};
      GetWindowTextW(label, text, 256);
      EXPECT_EQ(wide_to_utf8(text), SConnecting) << "the last status text stays";
      const RECT label_place = place_in_client(window, label);
      EXPECT_EQ(label_place.left, 8);
      EXPECT_EQ(label_place.top, 8);
      EXPECT_GT(label_place.right - label_place.left, 60) << "the label grows to its text";
      EXPECT_LT(label_place.bottom - label_place.top, 24) << "on one line";

      // What the user sees is kept for people to look at; the label's area must hold drawn
      // text, not just the background. The screen is looked at until the window has been
      // painted there, which a loaded machine may take a while to do.
      SetForegroundWindow(window);
      const std::uint32_t background = as_pixel(GetSysColor(COLOR_BTNFACE));
      Picture picture;
      int drawn = 0, area = 0;
      wait_until([&] {
        picture = capture_client_area(window);
        drawn = 0;
        area = 0;
        for (int y = label_place.top; y < label_place.bottom; ++y) {
          for (int x = label_place.left; x < label_place.right; ++x) {
            ++area;
            if (picture.at(x, y) != background) ++drawn;
          }
        }
        return drawn > area / 20;
      });
      const std::string saved = executable_beside_tests("freshen-window-win32.bmp");
      EXPECT_TRUE(picture.save_as_bitmap(saved)) << saved;
      std::printf("window picture: %s\n", saved.c_str());
      EXPECT_GT(drawn, area / 20) << drawn << " of " << area
                                  << " pixels differ from the background";
      int background_around = 0;
      for (int x = 0; x < picture.width; ++x) background_around += picture.at(x, 2) == background;
      EXPECT_EQ(background_around, picture.width) << "the window's background is the button face";
    }

    // Still there after everything above: only the user's close ends it.
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(run.exit_code(0ms), std::nullopt) << "the window closed by itself";
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.exit_code(kPatientWait), std::optional<unsigned long>(0))
        << "closing ends the program with 0";
  }
}

// The screen's resolution as Wine takes it from the registry at each program's start; the
// value before is put back when the test ends, however it ends.
class ScreenResolution {
 public:
  explicit ScreenResolution(DWORD dots_per_inch) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof before_;
    had_value_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(&before_), &size) == ERROR_SUCCESS;
    is_set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dots_per_inch),
                             sizeof dots_per_inch) == ERROR_SUCCESS;
  }
  ~ScreenResolution() {
    if (had_value_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before_),
                     sizeof before_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  bool is_set() const { return is_set_; }

 private:
  HKEY key_ = nullptr;
  DWORD before_ = 0;
  bool had_value_ = false;
  bool is_set_ = false;
};

// The prefix's font replacements, taken away while it lives: a program started meanwhile sees
// the fonts of a plain prefix, where no face answers to 宋体 or SimSun and the message font has
// no Chinese glyphs to fall back on.
class NoFontReplacements {
 public:
  NoFontReplacements() {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    for (DWORD index = 0;; ++index) {
      wchar_t name[256] = {};
      DWORD name_size = 256, type = 0;
      std::vector<BYTE> data(1024);
      DWORD data_size = static_cast<DWORD>(data.size());
      if (RegEnumValueW(key_, index, name, &name_size, nullptr, &type, data.data(), &data_size) !=
          ERROR_SUCCESS) {
        break;
      }
      data.resize(data_size);
      saved_.push_back({name, type, std::move(data)});
    }
    for (const Value& value : saved_) RegDeleteValueW(key_, value.name.c_str());
  }
  ~NoFontReplacements() {
    if (!key_) return;
    for (const Value& value : saved_) {
      RegSetValueExW(key_, value.name.c_str(), 0, value.type, value.data.data(),
                     static_cast<DWORD>(value.data.size()));
    }
    RegCloseKey(key_);
  }

 private:
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  HKEY key_ = nullptr;
  std::vector<Value> saved_;
};

TEST_F(FreshenWindowWin32Test, NoticeTextIsDrawnInTheWindowsFaceInAPlainPrefix) {
  NoFontReplacements plain_prefix;
  // The window's own notice test (its font, its room, its pixels against the message font's
  // drawing), again in a process that sees only a plain prefix's fonts. Another process cannot
  // ask freshen.exe's controls for their font under Wine, so this is where it is looked at.
  RunningProgram form_test(
      executable_beside_tests("app_win32_tests.exe"),
      {"--gtest_filter=UpdateFormWin32Test.NoticeTextIsDrawnWholeInTheFaceTheWindowChose"});
  ASSERT_TRUE(form_test.is_started());
  EXPECT_EQ(form_test.exit_code(3 * kPatientWait), std::optional<unsigned long>(0));

  RunningProgram run(program / "freshen.exe");
  ASSERT_TRUE(run.is_started());
  HWND notice = nullptr;
  ASSERT_TRUE(
      wait_until([&] { return (notice = window_of(run.id(), SNoticeCaption)) != nullptr; }));
  HWND window = window_of(run.id(), SAppTitle);
  ASSERT_NE(window, nullptr);
  HWND text = FindWindowExW(notice, nullptr, L"Static", utf8_to_wide(SConnectFailed).c_str());
  ASSERT_NE(text, nullptr);

  // What the user sees is kept for people to look at, once the text has been painted.
  SetForegroundWindow(notice);
  const RECT text_place = place_in_client(notice, text);
  Picture picture;
  int drawn = 0;
  wait_until([&] {
    picture = capture_client_area(notice);
    const std::uint32_t background = picture.at(text_place.left, text_place.top);
    drawn = 0;
    for (int y = text_place.top; y < text_place.bottom; ++y) {
      for (int x = text_place.left; x < text_place.right; ++x) {
        drawn += picture.at(x, y) != background;
      }
    }
    return drawn > 0;
  });
  const std::string saved = executable_beside_tests("freshen-notice-win32.bmp");
  EXPECT_TRUE(picture.save_as_bitmap(saved)) << saved;
  std::printf("notice picture: %s\n", saved.c_str());
  EXPECT_GT(drawn, 0) << "the notice's text was never painted";

  PostMessageW(notice, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(notice); }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.exit_code(kPatientWait), std::optional<unsigned long>(0));
}

TEST_F(FreshenWindowWin32Test, ScalesWithTheScreensResolution) {
  ScreenResolution resolution(144);
  ASSERT_TRUE(resolution.is_set());
  RunningProgram run(program / "freshen.exe");
  ASSERT_TRUE(run.is_started());
  HWND notice = nullptr;
  ASSERT_TRUE(
      wait_until([&] { return (notice = window_of(run.id(), SNoticeCaption)) != nullptr; }));
  HWND window = window_of(run.id(), SAppTitle);
  ASSERT_NE(window, nullptr);
  PostMessageW(notice, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(notice); }));

  // Every length is one and a half times its length at 96 dots per inch.
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 530);
  EXPECT_EQ(client.bottom, 89);
  const RECT bar =
      place_in_client(window, FindWindowExW(window, nullptr, L"msctls_progress32", nullptr));
  EXPECT_EQ(bar.left, 12);
  EXPECT_EQ(bar.top, 36);
  EXPECT_EQ(bar.right - bar.left, 506);
  EXPECT_EQ(bar.bottom - bar.top, 38);
  const RECT label = place_in_client(window, FindWindowExW(window, nullptr, L"Static", nullptr));
  EXPECT_EQ(label.left, 12);
  EXPECT_EQ(label.top, 12);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.exit_code(kPatientWait), std::optional<unsigned long>(0));
}

// Where a window can be shown, a run with /quiet shows none, not even the connection notice
// that keeps a run without arguments open until the user dismisses it: it ends by itself with
// the code of an unreachable server.
TEST_F(FreshenWindowWin32Test, QuietRunShowsNoWindowAndEndsWithItsCode) {
  RunningProgram run(program / "freshen.exe", {"/quiet"});
  ASSERT_TRUE(run.is_started());
  bool showed_a_window = false;
  std::optional<unsigned long> exit_code;
  const auto give_up = std::chrono::steady_clock::now() + kPatientWait;
  while (!(exit_code = run.exit_code(50ms)) && std::chrono::steady_clock::now() < give_up) {
    showed_a_window = showed_a_window || shows_a_window(run.id());
  }
  EXPECT_FALSE(showed_a_window);
  EXPECT_EQ(exit_code, std::optional<unsigned long>(10));
}

}  // namespace
