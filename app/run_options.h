#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

/// What a command line may ask for instead of a run: the built-in settings (--about), the version
/// line (--version) or the usage (--help). Each is printed on standard output, and nothing is
/// locked, logged, shown or touched.
enum class InformationRequest { kNone, kAbout, kVersion, kHelp };

/// What the command line asks of a run. Without arguments, a run is the one users start.
struct RunOptions {
  /// For scripts and deployment tools: no window or notice even where a display exists, no
  /// status lines (the reason lines stay), nothing launched, and an exit code that tells
  /// the outcome.
  bool is_quiet = false;
  /// The copy of the updater that a run which may not write the program folder starts with an
  /// administrator's rights: it checks, installs and records as any run does, in its window,
  /// but launches nothing and never asks for elevation itself.
  bool is_install_only = false;
  /// Bytes a second that the release's downloads keep to, over the build's own setting; 0 for
  /// no cap.
  std::optional<std::uint64_t> rate_limit;
  /// Set when the command line asks for information and no run; the other options then do
  /// nothing.
  InformationRequest information = InformationRequest::kNone;
};

/// The options that arguments ask for (read_program_arguments); an Error naming the first
/// argument the updater does not take otherwise.
Result<RunOptions> parse_run_options(const std::vector<std::string>& arguments);

/// The usage lines, each ending in "\n", with this system's spellings.
std::string usage_text();
