#include "run_options.h"

#include "program_arguments.h"

namespace {

constexpr const char* kQuiet = "--quiet";

// "/quiet" for "--quiet" where the system spells options so.
std::string long_spelling(const std::string& argument) {
  if (takes_slash_options() && argument.size() > 1 && argument[0] == '/') {
    return "--" + argument.substr(1);
  }
  return argument;
}

}  // namespace

Result<RunOptions> parse_run_options(const std::vector<std::string>& arguments) {
  RunOptions options;
  for (const std::string& argument : arguments) {
    if (long_spelling(argument) == kQuiet) {
      options.is_quiet = true;
      continue;
    }
    const std::string takes = takes_slash_options() ? "/quiet or --quiet" : "--quiet";
    return Error{0, argument + " is not one the updater takes (it takes " + takes + ")"};
  }
  return options;
}
