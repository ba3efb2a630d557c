#include "notice_box_win32.h"

#include <algorithm>
#include <vector>

#include "wide_string_win32.h"

namespace {

// The work area of the monitor the window is on; the primary one before it is placed.
RECT work_area_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    return monitor.rcWork;
  }
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

RECT place_in_parent(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The room the text takes in the font, as the control draws it: each line whole where the
// longest fits in widest, else wrapped at widest.
SIZE text_extent(HWND text, HFONT font, int widest) {
  const int length = GetWindowTextLengthW(text);
  std::wstring content(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(text, content.data(), length + 1);
  HDC context = GetDC(text);
  HGDIOBJ previous = SelectObject(context, font);
  constexpr UINT kFormat = DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX;
  RECT needed{0, 0, 0, 0};
  DrawTextW(context, content.c_str(), length, &needed, kFormat);
  if (needed.right > widest) {
    needed = RECT{0, 0, widest, 0};
    DrawTextW(context, content.c_str(), length, &needed, kFormat | DT_WORDBREAK);
  }
  SelectObject(context, previous);
  ReleaseDC(text, context);
  return SIZE{needed.right - needed.left, needed.bottom - needed.top};
}

// The control that shows the box's message: the static with text, not the one with the icon.
HWND message_text_of(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    const bool is_picture = (style & SS_TYPEMASK) == SS_ICON;
    if (lstrcmpiW(kind, L"Static") == 0 && !is_picture && GetWindowTextLengthW(child) > 0) {
      return child;
    }
  }
  return nullptr;
}

// The box laid itself out for its own font: the text gets ours, and the box grows by what the
// text needs more, keeping a short text on one line as the box would have. The buttons below move
// down; across, each keeps its share of the width, so centred ones (Wine) stay centred and ones at
// the right (Windows) stay at the right.
void give_text_the_font(HWND box, HFONT font) {
  HWND text = message_text_of(box);
  if (!text) return;
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  const RECT text_place = place_in_parent(text);
  const int width = text_place.right - text_place.left;
  const int height = text_place.bottom - text_place.top;
  const RECT area = work_area_of(box);
  const SIZE needed = text_extent(text, font, std::max<int>(width, (area.right - area.left) / 2));
  const int wider = std::max<LONG>(0, needed.cx - width);
  const int taller = std::max<LONG>(0, needed.cy - height);
  if (wider == 0 && taller == 0) return;

  RECT client{};
  GetClientRect(box, &client);
  std::vector<HWND> children;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  for (HWND child : children) {
    const RECT place = place_in_parent(child);
    // The text and the icon, which stands left of it, stay where they are.
    if (child == text || place.right <= text_place.left) continue;
    const int centre = (place.left + place.right) / 2;
    const int across = client.right > 0 ? MulDiv(wider, centre, client.right) : 0;
    SetWindowPos(child, nullptr, place.left + across, place.top + taller, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetWindowPos(text, nullptr, 0, 0, width + wider, height + taller,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT outer{};
  GetWindowRect(box, &outer);
  SetWindowPos(box, nullptr, 0, 0, outer.right - outer.left + wider,
               outer.bottom - outer.top + taller, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(box, nullptr, TRUE);
}

// Set for the one box that the thread is about to show.
struct PendingBox {
  HHOOK hook = nullptr;
  HFONT text_font = nullptr;
};
thread_local PendingBox pending_box;

// The box exists, laid out and about to be shown, when it is first activated.
LRESULT CALLBACK prepare_new_box(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wparam);
    if (pending_box.text_font) give_text_the_font(box, pending_box.text_font);
    centre_on_work_area(box, SWP_NOACTIVATE);
    UnhookWindowsHookEx(pending_box.hook);
    pending_box = PendingBox{};
    return 0;
  }
  return CallNextHookEx(pending_box.hook, code, wparam, lparam);
}

}  // namespace

void centre_on_work_area(HWND window, UINT extra_flags) {
  RECT rect{};
  GetWindowRect(window, &rect);
  const RECT area = work_area_of(window);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | extra_flags);
}

int show_notice_box(HWND owner, const std::string& text, const std::string& caption, UINT type,
                    HFONT text_font) {
  pending_box.text_font = text_font;
  pending_box.hook = SetWindowsHookExW(WH_CBT, &prepare_new_box, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxW(owner, utf8_to_wide(text).c_str(), utf8_to_wide(caption).c_str(), type);
  if (pending_box.hook) UnhookWindowsHookEx(pending_box.hook);
  pending_box = PendingBox{};
  return answer;
}
