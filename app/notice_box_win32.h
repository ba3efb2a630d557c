#pragma once

#include <windows.h>

#include <string>

/// Moves the window to the middle of the work area of the monitor it is on (the primary one
/// before it is placed), keeping its size; extra_flags go to SetWindowPos.
void centre_on_work_area(HWND window, UINT extra_flags);

/// Shows a modal message box owned by owner, centred on the screen rather than over its owner,
/// and returns the button chosen. With a text_font, the box's text is drawn in it, and the box
/// grows where the text needs more room than the system's message font did: the face the
/// window chose for its Chinese texts, so a notice reads wherever the window does (the message
/// font of a system without Chinese fonts shows boxes). The font stays the caller's. UI thread.
int show_notice_box(HWND owner, const std::string& text, const std::string& caption, UINT type,
                    HFONT text_font);
