/*
 * Reads a password from the console with echo off and returns it as UTF-8, or takes one line of
 * standard input as it stands when that is a pipe or a file. ReadPassword chooses between the two
 * with is_console; piped input gets no prompt and is not confirmed.
 */
#include "password_prompt.h"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "publish_error.h"
#include "wide_string_win32.h"

namespace {

bool is_console(HANDLE input) {
  DWORD mode = 0;
  // GetConsoleMode fails on a handle that is not a console, so its success alone is the answer.
  return GetConsoleMode(input, &mode) != 0;
}

// The console is read in UTF-16, so a password typed in any script arrives as the same UTF-8
// bytes as on Linux.
std::string read_line_without_echo(HANDLE input, const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  std::wstring line;
  bool has_line = false;
  wchar_t buffer[256];
  DWORD got = 0;
  // One read gives at most 256 UTF-16 units, so a long line comes in pieces: 300 units and "\r\n"
  // take a read of 256 and one of 46. Only the '\n' completes the line.
  while (ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
    line.append(buffer, got);
    if (line.back() == L'\n') {
      has_line = true;
      break;
    }
  }
  SetConsoleMode(input, saved);
  std::fputc('\n', stderr);
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  if (!has_line) throw bad_input("no password was given");
  return wide_to_utf8(line);
}

}  // namespace

std::string ReadPassword(const std::string& prompt, bool confirm) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !is_console(input)) {
    std::string line;
    if (!std::getline(std::cin, line)) throw bad_input("no password on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string password = read_line_without_echo(input, prompt);
  if (confirm && read_line_without_echo(input, "Password (one more time): ") != password) {
    throw bad_input("the two passwords differ");
  }
  return password;
}
