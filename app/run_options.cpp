/*
 * Turns the argument list into RunOptions in one pass from left to right, stopping with an Error
 * at the first argument it cannot accept. Each argument is compared in its long spelling, so slash
 * and dash forms share one set of names, while error texts quote what the user typed.
 */
#include "run_options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "elevated_install.h"
#include "program_arguments.h"

namespace {

constexpr const char* kQuiet = "--quiet";
constexpr const char* kRateLimit = "--rate-limit";
constexpr std::pair<const char*, InformationRequest> kInformationOptions[] = {
    {"--about", InformationRequest::kAbout},
    {"--version", InformationRequest::kVersion},
    {"--help", InformationRequest::kHelp},
};

// A whole number of bytes a second, written as the build setting is: decimal digits, no
// leading zero, at most 18 of them (so it fits, whatever it is added to).
std::optional<std::uint64_t> parse_rate(const std::string& text) {
  // Eighteen digits stay below 10^18, so the loop cannot overflow 64 bits; "0" passes but "007"
  // does not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "/quiet" for "--quiet" where the system spells options so, and "/?" for "--help" there.
std::string long_spelling(const std::string& argument) {
  // This must precede the general rule, which would turn "/?" into "--?". A lone "/" is left
  // unchanged.
  if (takes_slash_options() && argument == "/?") return "--help";
  if (takes_slash_options() && argument.size() > 1 && argument[0] == '/') {
    return "--" + argument.substr(1);
  }
  return argument;
}

}  // namespace

Result<RunOptions> parse_run_options(const std::vector<std::string>& arguments) {
  RunOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (long_spelling(argument) == kQuiet) {
      options.is_quiet = true;
      continue;
    }
    if (long_spelling(argument) == kInstallOnlyOption) {
      options.is_install_only = true;
      continue;
    }
    if (long_spelling(argument) == kRateLimit) {
      // A missing value becomes an empty string, which parse_rate rejects, so a trailing option is
      // an error.
      const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : "";
      const std::optional<std::uint64_t> rate = parse_rate(value);
      if (!rate) {
        return Error{0, argument + " \"" + value +
                            "\": it takes a whole number of bytes a second (0 for no cap)"};
      }
      options.rate_limit = rate;
      // Steps over the value so that it is not read as an option; if the option is repeated, the
      // last rate wins.
      ++i;
      continue;
    }
    const auto information =
        std::find_if(std::begin(kInformationOptions), std::end(kInformationOptions),
                     [&](const auto& option) { return long_spelling(argument) == option.first; });
    if (information != std::end(kInformationOptions)) {
      // The first information option wins, yet later arguments are still checked: "--help --bogus"
      // is an error.
      if (options.information == InformationRequest::kNone)
        options.information = information->second;
      continue;
    }
    return Error{0, argument + " is not one the updater takes"};
  }
  return options;
}

std::string usage_text() {
  if (takes_slash_options()) {
    return "usage: freshen.exe [/quiet] [/rate-limit BYTES_PER_SECOND]\n"
           "       freshen.exe /about | /version | /help   (or --quiet, --about, ...)\n";
  }
  return "usage: freshen [--quiet] [--rate-limit BYTES_PER_SECOND]\n"
         "       freshen --about | --version | --help\n";
}
