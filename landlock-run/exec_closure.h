// The exec closure of a command: every file that executing it and loading its
// libraries opens, resolved as the kernel and the dynamic loader resolve them,
// each with the Landlock rights that opening it takes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// loader_cache: the loader cache file, when a library is found only through it.
enum class NeedRole { command, script_interpreter, interpreter, library, loader_cache };

struct Need {
    const char* name;   // as the command line, a "#!" line, PT_INTERP or DT_NEEDED names it
    const char* path;   // the file's resolved path (no symbolic links), or nullptr
    const char* error;  // why the file cannot be used as it is, or nullptr
    NeedRole role;
    std::uint64_t access;  // Landlock file-system rights
    dev_t dev;
    ino_t ino;
    // For ELF objects, what the loader's search of their dependencies reads.
    const char* opened;  // the path the loader or the kernel opens
    const char* rpath;   // nullptr when absent, or ignored for a DT_RUNPATH
    const char* runpath;
    const char* soname;
    bool no_default_libs;   // DF_1_NODEFLIB
    bool noted;             // the fields above are filled in
    const char* needed_by;  // for a library: the resolved path of the first object naming it
};

// The bounds of one closure; a closure beyond them is an error, never cut short.
constexpr std::size_t CLOSURE_MAX_NEEDS = 256;
constexpr std::size_t CLOSURE_STRING_STORAGE = 512 * 1024;
constexpr int CLOSURE_MAX_NESTED_EXECS = 8;  // a program started by "#!/usr/bin/env NAME"
constexpr std::size_t CHECK_MAX_GRANTS = 4096;

struct ExecClosure {
    std::size_t count;
    Need needs[CLOSURE_MAX_NEEDS];
    const char* command;  // the resolved command, or nullptr when not found
    bool starts;          // every piece is found and usable, and the grants allow it
};

// One --ro or --rw grant, opened: the file or directory that it names.
struct Grant {
    const char* text;  // as the caller wrote it
    dev_t dev;
    ino_t ino;
    std::uint64_t rights;  // what it allows beneath itself
};

struct GrantSet {
    const Grant* grants;
    std::size_t count;
    bool exec_closure;  // every need also has a file rule of its own
};

// The grant that covers need (as the caller wrote it), "exec-closure", or nullptr:
// a grant covers it when, alone or with the other grants on the same path, it
// allows the need's rights on its file or on one of the file's ancestors,
// compared by device and inode.
const char* covering_grant(const Need& need, const GrantSet& grants);

// Resolves the closure of command (argv, the name first) against grants, which
// decide what a PATH search passes over. 0, or LAUNCHER_FAILURE after one message
// when a bound is exceeded or a file cannot be read.
int resolve_exec_closure(char* const* command, const GrantSet& grants, ExecClosure* out);

// The first need that keeps the closure from being used, or nullptr.
const Need* first_unresolved(const ExecClosure& closure);

const char* role_name(NeedRole role);
