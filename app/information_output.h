#pragma once

#include "run_options.h"

/// Prints on standard output what request asks for: the settings the updater was built with
/// (--about), read from the block its executable carries just as freshen-publish reads them;
/// their version line (--version); or the usage (--help). Touches nothing else. The exit
/// code: 0, or that of a failed install, with a reason line, when the built-in block cannot
/// be read (a broken build). UI thread (the caller's).
int PrintInformation(InformationRequest request);
