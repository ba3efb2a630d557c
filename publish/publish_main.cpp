// freshen-publish: one command per release, from a key pair to a signed manifest.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "publish_commands.h"
#include "publish_error.h"

namespace {

constexpr const char* kUsage =
    "Usage: freshen-publish COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  keygen   make a key pair (minisign's formats)\n"
    "  release  put a release on the server folder and sign its manifest\n"
    "  verify   check a server folder or the live server as the updater does (signature,\n"
    "           its time and expiry) and every file it lists\n"
    "  upload   put a server folder on a remote server with rclone, in a safe order\n"
    "\n"
    "'freshen-publish COMMAND --help' tells more; 'freshen-publish --version' prints the\n"
    "version. Exit codes: 0 success, 1 a failed check, 2 bad input or I/O.\n";

// Each line gets the prefix, so a list of problems reads as the program's, line by line.
void print_error_lines(const std::string& message) {
  // An empty message still prints one line, and a newline at the very end adds no blank one. For
  // "a\nb" the first pass prints "a" and moves start to 2; the second finds no newline, so min
  // turns npos into the size, 3, and start becomes 4, which ends the loop.
  std::size_t start = 0;
  do {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    std::fprintf(stderr, "%s%s\n", kErrorPrefix, message.substr(start, end - start).c_str());
    start = end + 1;
  } while (start < message.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    // Asking for help succeeds on standard output; giving no command is bad input, so the same
    // text goes to standard error with exit code 2.
    std::fputs(kUsage, arguments.empty() ? stderr : stdout);
    return arguments.empty() ? static_cast<int>(ExitCode::kBadInput) : 0;
  }
  if (arguments[0] == "--version") {
    // FRESHEN_VERSION has to be a string literal, since it is joined to the text beside it at
    // compile time.
    std::puts("freshen-publish " FRESHEN_VERSION);
    return 0;
  }
  const std::string& command = arguments[0];
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  try {
    if (command == "keygen") {
      RunKeygen(rest);
    } else if (command == "release") {
      RunRelease(rest);
    } else if (command == "verify") {
      RunVerify(rest);
    } else if (command == "upload") {
      RunUpload(rest);
    } else {
      // Thrown inside the try, so it is printed and mapped to an exit code like a command's own
      // errors.
      throw bad_input("unknown command \"" + command + "\" (see --help)");
    }
    return static_cast<int>(ExitCode::kSuccess);
  } catch (const PublishError& error) {
    print_error_lines(error.what());
    return static_cast<int>(error.code());
  } catch (const std::exception& error) {
    // Other exceptions, such as those of std::filesystem, carry no exit code and count as bad
    // input or I/O. This handler has to come second: PublishError is a std::exception too and
    // would lose its own code here.
    print_error_lines(error.what());
    return static_cast<int>(ExitCode::kBadInput);
  }
}
