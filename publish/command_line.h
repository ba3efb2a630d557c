#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

/// The options of one command: "-x VALUE" or "--name VALUE" for valued ones, bare flags for the
/// others, and --help/-h anywhere.
struct ParsedArguments {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool wants_help = false;

  /// The value of a required option; throws PublishError naming it when missing.
  const std::string& required(const std::string& option) const;
  std::string optional(const std::string& option) const;
  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
};

/// Throws PublishError on an unknown option, a missing value or a stray argument.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments,
                               const std::set<std::string>& valued_options,
                               const std::set<std::string>& flag_options);
