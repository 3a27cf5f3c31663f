// Landlock ruleset and grants.
#pragma once

#include <cstdint>

#include "command_line.h"
#include "exec_closure.h"

// Restricts the calling process to the grants of options: all read-only grants,
// then all read-write grants, then a file rule for each need of options.closure. 0 with *abi set to
// the kernel's Landlock ABI version, or LAUNCHER_FAILURE after one message.
int enforce_grants(const LaunchOptions& options, std::int64_t* abi);
// Adds one path-beneath rule for path (followed if it is a symbolic link) with
// rights, cut down to the file rights when path is not a directory. 0 or
// LAUNCHER_FAILURE.
int add_grant_rule(int ruleset_fd, const char* path, std::uint64_t rights);
// --probe: enforces a read-only grant of "/" and prints the ABI line. 0 or
// LAUNCHER_FAILURE.
int run_probe();
// The kernel's Landlock ABI version, or a negative number with errno set.
long query_landlock_abi();
// The file-system rights that the ruleset handles on a kernel of ABI abi (3 or newer).
std::uint64_t handled_fs_rights(std::int64_t abi);
// Whether the kernel of ABI abi can enforce every option that options ask for.
bool requested_abi_met(const LaunchOptions& options, std::int64_t abi);
// Opens each grant of options, read-only grants first, into grants (room for
// CHECK_MAX_GRANTS), with the rights that its rule would carry on a kernel of ABI
// abi. 0, or LAUNCHER_FAILURE after the message that enforcing it would give.
int open_grants(const LaunchOptions& options, std::int64_t abi, Grant* grants, std::size_t* count);
