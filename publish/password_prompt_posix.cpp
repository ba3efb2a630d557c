/*
 * Reads a password as one line of standard input, with echo turned off around the read when that
 * is a terminal. Piped input gets no prompt and is not confirmed.
 */
#include "password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "publish_error.h"

namespace {

std::string read_line_without_echo(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  const bool has_line = static_cast<bool>(std::getline(std::cin, line));
  // Put back before the throw below, so a failed read does not leave the terminal without echo.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);
  if (!has_line) throw bad_input("no password was given");
  return line;
}

}  // namespace

std::string ReadPassword(const std::string& prompt, bool confirm) {
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    if (!std::getline(std::cin, line)) throw bad_input("no password on standard input");
    // getline drops only the '\n', so a line that ends in "\r\n" would otherwise leave '\r' in the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string password = read_line_without_echo(prompt);
  if (confirm && read_line_without_echo("Password (one more time): ") != password) {
    throw bad_input("the two passwords differ");
  }
  return password;
}
