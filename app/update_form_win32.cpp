/*
 * Draws the update window with Win32 calls and runs its message loop. Create registers the window
 * class, makes the window with its label and bar, scales them to the monitor, installs the display
 * and starts the check, in that order. Other threads post heap-allocated functions as window
 * messages, which handle runs and frees on the window's thread. WM_TIMER polls UpdateDone, and
 * closing leads through WM_DESTROY to closed, which frees unread tasks, detaches the form from its
 * handle and clears window_, the sign that the window is gone.
 */
#include "update_form_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "messages.h"
#include "notice_box_win32.h"
#include "update_run.h"
#include "update_state.h"
#include "wide_string_win32.h"
#include "window_status_display.h"

namespace {

// Layout in pixels at 96 dots per inch; everything scales with the monitor's resolution.
constexpr int kClientWidth = 353;
constexpr int kClientHeight = 59;
constexpr int kLabelLeft = 8, kLabelTop = 8;
constexpr int kBarLeft = 8, kBarTop = 24, kBarWidth = 337, kBarHeight = 25;
constexpr int kFontPixels = 12;
constexpr UINT kTimerIntervalMs = 500;
// Tells this timer's WM_TIMER messages from those of another timer on the same window.
constexpr UINT_PTR kTimer1 = 1;
// The bar's own range; the status operations' range is mapped onto it, so that a range that is
// empty or upside down shows the same bar as on every other system.
constexpr int kBarSteps = 10000;

// The pointer in lparam belongs to the message: whoever takes it off the queue, handle or closed,
// must delete it.
constexpr UINT kRunTask = WM_APP + 1;  // lparam: a std::function<void()>* to run and free
constexpr UINT kShowStartError = WM_APP + 2;
constexpr const wchar_t* kWindowClass = L"FreshenUpdateForm";

// The system's cursor and icon names are spelt for the narrow calls; the wide ones take the same
// number.
LPCWSTR system_resource(LPCSTR narrow) {
  return MAKEINTRESOURCEW(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(narrow)));
}

// MulDiv rounds to the nearest pixel: 353 at 144 dots per inch is 529.5 and becomes 530.
int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// Per-monitor resolution came with Windows 10 (1607); older systems have one for the screen.
UINT dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up by name, once, because a direct link to a function the system lacks would keep the
  // program from starting.
  static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi_for_window) {
    if (const UINT dpi = get_dpi_for_window(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Grows a client area by the caption and borders. The result's left and top are usually negative,
// so callers take right - left and bottom - top as the size.
RECT window_rect_for_client(int width, int height, DWORD style, UINT dpi) {
  RECT rect{0, 0, width, height};
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust_for_dpi) {
    adjust_for_dpi(&rect, style, FALSE, 0, dpi);
  } else {
    // The older call knows no resolution argument and uses the system's own border sizes.
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return rect;
}

// Tells whether the font has a glyph for each character of text; one missing character is enough
// to refuse it.
bool shows_every_glyph(HFONT font, const std::wstring& text) {
  HDC context = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(context, font);
  // Serves as the array of 16-bit glyph indices, since wchar_t has the size of a WORD on Windows.
  std::wstring indices(text.size(), L'\0');
  const DWORD converted =
      GetGlyphIndicesW(context, text.c_str(), static_cast<int>(text.size()),
                       reinterpret_cast<WORD*>(indices.data()), GGI_MARK_NONEXISTING_GLYPHS);
  // The font must be out of the context before the caller may delete it.
  SelectObject(context, previous);
  DeleteDC(context);
  if (converted == GDI_ERROR) return false;
  for (wchar_t index : indices) {
    // The flag passed above makes GDI report a character without a glyph as 0xFFFF.
    if (static_cast<WORD>(index) == 0xFFFF) return false;
  }
  return true;
}

// "宋体" where it is installed; otherwise the first face that shows Simplified Chinese at the
// same size, so that no text turns into boxes.
HFONT create_window_font(UINT dpi) {
  static constexpr std::array<const wchar_t*, 8> kFaces = {L"宋体",
                                                           L"SimSun",
                                                           L"NSimSun",
                                                           L"Microsoft YaHei UI",
                                                           L"Microsoft YaHei",
                                                           L"WenQuanYi Micro Hei",
                                                           L"Noto Sans CJK SC",
                                                           L""};
  // A face is judged by the window's own messages, so one that lacks a character of any of these
  // five is passed over.
  const std::wstring sample = utf8_to_wide(std::string(SConnecting) + SConfigMissing + SProgress +
                                           SUpdateFailed + SUpToDate);
  HFONT first = nullptr;
  for (const wchar_t* face : kFaces) {
    // The last try leaves the face to the system, asking only for the Chinese character set.
    const DWORD charset = *face ? DEFAULT_CHARSET : GB2312_CHARSET;
    // CreateFontW returns a substitute when the face is not installed, so a valid handle proves
    // nothing and the glyph check decides. The negative height asks for the character height
    // without the internal leading: -12 at 96 dots per inch, -18 at 144.
    HFONT font = CreateFontW(-scaled(kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    if (!font) continue;
    if (shows_every_glyph(font, sample)) {
      if (first) DeleteObject(first);
      return font;
    }
    // The first font that failed the check is kept as a fallback and later failures are deleted,
    // so one handle at most leaves this function. The result is null if no font could be created
    // at all.
    if (!first) {
      first = font;
    } else {
      DeleteObject(font);
    }
  }
  return first;
}

// Has neither a sizing border nor a maximize box, so the user cannot change the size that lay_out
// sets. WS_VISIBLE is absent too: the window stays hidden until Show.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

// Returns null if the class cannot be registered or the window cannot be made. The class is
// registered on the first call and shared by later ones.
std::unique_ptr<TForm1> TForm1::Create(bool start_update_run) {
  static const ATOM window_class = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = &TForm1::window_procedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hCursor = LoadCursorW(nullptr, system_resource(IDC_ARROW));
    description.hIcon = LoadIconW(nullptr, system_resource(IDI_APPLICATION));
    description.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    description.lpszClassName = kWindowClass;
    return RegisterClassExW(&description);
  }();
  if (!window_class) return nullptr;
  std::unique_ptr<TForm1> form(new TForm1(start_update_run));
  // A provisional size at 96 dots per inch, as the monitor is not known before the window exists.
  const RECT outer = window_rect_for_client(kClientWidth, kClientHeight, kStyle, 96);
  // The components are made in WM_CREATE; the size is set again once the monitor is known.
  HWND window =
      CreateWindowExW(0, kWindowClass, utf8_to_wide(SAppTitle).c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                      nullptr, GetModuleHandleW(nullptr), form.get());
  if (!window) return nullptr;
  // Needs the label and bar that WM_CREATE made during CreateWindowExW, and must come before
  // FormCreate, which measures the label with the resolution stored here.
  form->lay_out(dpi_of(window));
  // Workers may report within milliseconds of starting: the display is in place first.
  UseStatusDisplay(form->display_);
  form->FormCreate();
  return form;
}

// Remembers the constructing thread as the UI thread. Windows delivers a window's messages to the
// thread that created it, so Create and RunMessageLoop belong on the same one.
TForm1::TForm1(bool start_update_run)
    : start_update_run_(start_update_run),
      display_(std::make_shared<WindowStatusDisplay>(*this)),
      ui_thread_(GetCurrentThreadId()) {}

TForm1::~TForm1() {
  // Sends WM_DESTROY before it returns, so closed has already run when the next line is reached.
  if (window_) DestroyWindow(window_);
  display_->close();
  // Comes after the window is destroyed, because the label draws with this font until then.
  if (font_) DeleteObject(font_);
  if (Form1 == this) Form1 = nullptr;
}

// Ties the handle to its form. CreateWindowExW passes the form pointer along, WM_NCCREATE stores
// it in the window's user data, and later messages find it there.
LRESULT CALLBACK TForm1::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->window_ = window;
    form->posting_target_ = window;
    Form1 = form;
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE, or after closed has cleared the user data, have no
  // form and get the default treatment.
  if (!form || form->window_ != window) return DefWindowProcW(window, message, wparam, lparam);
  return form->handle(message, wparam, lparam);
}

LRESULT TForm1::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      create_components();
      // Timer1 counts from the window's construction.
      SetTimer(window_, kTimer1, kTimerIntervalMs, nullptr);
      return 0;
    case WM_TIMER:
      if (wparam == kTimer1) {
        ++timer_ticks_;
        Timer1Timer();
      }
      return 0;
    case kRunTask: {
      // Takes over the pointer that post_to_ui_thread released. A task that opens a notice stays
      // in this call while the box's loop handles further messages.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case kShowStartError:
      show_notice_box(window_, SStartFailed, SAppTitle, MB_OK | MB_ICONERROR, font_);
      return 0;
    // Sent by the label before it draws. Text background and brush get the window's own colour, so
    // the label does not stand out; the brush belongs to the system and must not be deleted.
    case WM_CTLCOLORSTATIC: {
      HDC context = reinterpret_cast<HDC>(wparam);
      SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(context, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DPICHANGED: {
      // Windows suggests where the window goes at the new resolution; the inside follows it.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // The high word of wparam is the new vertical resolution. lay_out sets the size again but
      // leaves the position just chosen.
      lay_out(HIWORD(wparam));
      return 0;
    }
    case WM_DESTROY:
      // Clears window_, which ends RunMessageLoop; the quit message that follows ends a loop that
      // does not look at window_.
      closed();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

// Both controls start with no size and no place; lay_out gives them both.
void TForm1::create_components() {
  ProgressBar1 = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0,
                                 0, 0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, kBarSteps);
  Label1 = CreateWindowExW(0, L"STATIC", utf8_to_wide(SProgress).c_str(),
                           WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 0, 0,
                           window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  update_bar();
}

void TForm1::lay_out(UINT dpi) {
  dpi_ = dpi;
  // The label does not own its font, so the new one is handed over before the old one is deleted.
  // If none can be created, the label keeps the font it has.
  if (HFONT font = create_window_font(dpi)) {
    SendMessageW(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (font_) DeleteObject(font_);
    font_ = font;
  }
  const RECT outer =
      window_rect_for_client(scaled(kClientWidth, dpi), scaled(kClientHeight, dpi), kStyle, dpi);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(ProgressBar1, nullptr, scaled(kBarLeft, dpi), scaled(kBarTop, dpi),
               scaled(kBarWidth, dpi), scaled(kBarHeight, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
  fit_label();
}

// The label sizes itself to its text, on one line.
void TForm1::fit_label() {
  const int length = GetWindowTextLengthW(Label1);
  // One more character than the text, for the terminating null that GetWindowTextW writes; the
  // resize below drops it again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(Label1, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  HDC context = GetDC(Label1);
  // Measured in the font the label draws with, whichever that is.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(Label1, WM_GETFONT, 0, 0));
  HGDIOBJ previous = SelectObject(context, font ? font : GetStockObject(SYSTEM_FONT));
  SIZE extent{};
  GetTextExtentPoint32W(context, text.c_str(), length, &extent);
  SelectObject(context, previous);
  ReleaseDC(Label1, context);
  // The height is at least the scaled 12 pixels, even for an empty text.
  SetWindowPos(Label1, nullptr, scaled(kLabelLeft, dpi_), scaled(kLabelTop, dpi_), extent.cx,
               std::max<LONG>(extent.cy, scaled(kFontPixels, dpi_)), SWP_NOZORDER | SWP_NOACTIVATE);
  // Erases what a longer text before this one left outside the label's new, smaller area.
  InvalidateRect(window_, nullptr, TRUE);
}

void TForm1::Show() {
  if (!window_) return;
  // Moved while still hidden, so the window does not jump on the screen.
  centre_on_work_area(window_, 0);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

void TForm1::Close() {
  if (window_) DestroyWindow(window_);
}

void TForm1::RunMessageLoop() {
  MSG message;
  // GetMessageW returns 0 for the quit message and -1 on failure, and both end the loop. The null
  // window takes in messages for all windows of this thread.
  while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TForm1::FormCreate() {
  SetWindowTextW(Label1, utf8_to_wide(SConnecting).c_str());
  fit_label();
  if (!start_update_run_) return;
  // The error is shown once the message loop runs: construction does not wait for the user.
  if (!StartCheck()) PostMessageW(window_, kShowStartError, 0, 0);
}

void TForm1::Timer1Timer() {
  if (UpdateDone.load()) Close();
}

// Undoes the link between form and window while the handle is still valid. Sources of new work
// stop first, then the queue is emptied, and the form lets go of the handle last.
void TForm1::closed() {
  KillTimer(window_, kTimer1);
  // No request is posted once the display is closed; those already posted are freed here.
  display_->close();
  posting_target_ = nullptr;
  MSG pending;
  // Takes out kRunTask messages alone, as they carry memory. Their tasks are deleted without being
  // run.
  while (PeekMessageW(&pending, window_, kRunTask, kRunTask, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(pending.lParam);
  }
  // Windows still sends messages such as WM_NCDESTROY after this one; without the pointer they go
  // to the default procedure.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
  // Windows destroys the two controls together with their parent, so forgetting the handles is
  // enough.
  Label1 = nullptr;
  ProgressBar1 = nullptr;
}

void TForm1::set_label_text(const std::string& text) {
  if (!window_) return;
  SetWindowTextW(Label1, utf8_to_wide(text).c_str());
  fit_label();
}

void TForm1::set_progress_max(std::int32_t value) {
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

void TForm1::update_bar() {
  if (!window_ || !ProgressBar1) return;
  // A fraction of 0.25 puts the bar at step 2500 of 10000.
  SendMessageW(ProgressBar1, PBM_SETPOS,
               static_cast<WPARAM>(std::lround(progress_.fraction() * kBarSteps)), 0);
}

void TForm1::open_notice(const std::string& caption, const std::string& text,
                         std::function<void()> on_dismissed) {
  // The box's own message loop keeps the window painted and the timer ticking.
  if (window_) show_notice_box(window_, text, caption, MB_OK | MB_ICONINFORMATION, font_);
  // Reached after the box is gone, or at once when there was no window to show it on, so a waiting
  // caller is released either way.
  on_dismissed();
}

bool TForm1::is_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

void TForm1::post_to_ui_thread(std::function<void()> task) {
  auto* queued = new std::function<void()>(std::move(task));
  // Read through an atomic of its own, since any thread may post while closed clears the handle on
  // the UI thread.
  HWND target = posting_target_.load();
  // Once the post succeeds, the message owns the function and it must not be touched here. Without
  // a window, or if the post fails, it is deleted without being run.
  if (!target || !PostMessageW(target, kRunTask, 0, reinterpret_cast<LPARAM>(queued))) {
    delete queued;
  }
}
