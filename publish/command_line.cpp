/*
 * Sorts a command's words in one left-to-right pass into values, flags and a help request, then
 * answers lookups by option name, where an absent option either throws or reads as an empty
 * string.
 */
#include "command_line.h"

#include "publish_error.h"

const std::string& ParsedArguments::required(const std::string& option) const {
  auto found = values.find(option);
  if (found == values.end()) throw bad_input("missing " + option + " (see --help)");
  return found->second;
}

std::string ParsedArguments::optional(const std::string& option) const {
  auto found = values.find(option);
  return found == values.end() ? std::string() : found->second;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments,
                               const std::set<std::string>& valued_options,
                               const std::set<std::string>& flag_options) {
  ParsedArguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      parsed.wants_help = true;
    } else if (valued_options.count(argument)) {
      if (i + 1 >= arguments.size()) throw bad_input(argument + " needs a value");
      // The next word is taken whatever it looks like: "-p --force" gives -p the value "--force"
      // and sets no flag. A repeated option keeps its last value.
      parsed.values[argument] = arguments[++i];
    } else if (flag_options.count(argument)) {
      parsed.flags.insert(argument);
    } else {
      throw bad_input("unknown argument \"" + argument + "\" (see --help)");
    }
  }
  return parsed;
}
