// --check: resolves the command's exec closure, decides which grant covers each
// piece, and prints one JSON document on standard output, running nothing.
#pragma once

#include "command_line.h"

// 0 when the command would start under the grants on this kernel, 1 when it
// would not, LAUNCHER_FAILURE after one message when the check itself fails.
int run_check(const LaunchOptions& options);
