#include "exec_closure.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elf_file.h"
#include "host_platform.h"
#include "landlock_abi.h"
#include "loader_cache.h"
#include "reports.h"
#include "shebang.h"

namespace {

using landlock::ACCESS_FS_EXECUTE;
using landlock::ACCESS_FS_READ_FILE;

// Executing a file opens it for execution and for reading: the kernel checks both.
constexpr std::uint64_t EXEC_ACCESS = ACCESS_FS_EXECUTE | ACCESS_FS_READ_FILE;
constexpr std::uint64_t LIBRARY_ACCESS = ACCESS_FS_READ_FILE;
// The kernel rewrites an execution for an interpreter at most this many times.
constexpr int MAX_SCRIPT_DEPTH = 5;
constexpr char DEFAULT_SEARCH_LIST[] = "/usr/local/bin:/bin:/usr/bin";
// What env(1) searches when PATH is unset (the C library's execvp).
constexpr char ENV_DEFAULT_SEARCH_LIST[] = "/bin:/usr/bin";
constexpr std::size_t MAX_COMMAND_NAME = 255;

constexpr std::uint16_t MACHINE_386 = 3;
constexpr std::uint16_t MACHINE_X86_64 = 62;
constexpr std::uint16_t MACHINE_AARCH64 = 183;

// How the dynamic loader of one kind of ELF file finds libraries: its entries in
// the loader cache, its $LIB and $PLATFORM, and its default directories.
struct LoaderKind {
    ElfKind kind;
    std::uint32_t cache_flags;
    const char* lib;
    const char* platform;
    const char* default_dirs[4];
};
constexpr LoaderKind LOADER_KINDS[] = {
    {{2, 1, MACHINE_X86_64},
     0x0303,
     "lib/x86_64-linux-gnu",
     "x86_64",
     {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}},
    {{2, 1, MACHINE_AARCH64},
     0x0a03,
     "lib/aarch64-linux-gnu",
     "aarch64",
     {"/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib", "/usr/lib"}},
    {{1, 1, MACHINE_386},
     0x0003,
     "lib/i386-linux-gnu",
     "i686",
     {"/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu", "/lib", "/usr/lib"}},
};

constexpr char NOT_FOUND[] = "not found";
constexpr char NOT_EXECUTABLE[] = "not an executable format";
constexpr char NO_INTERPRETER[] = "no interpreter name on its #! line";
constexpr char MALFORMED_ELF[] = "malformed ELF file";
constexpr char UNKNOWN_KIND[] = "libraries of an unknown ELF class or machine";
constexpr char TOO_DEEP[] = "too many levels of #! interpreters";
constexpr char NOT_PERMITTED[] = "not executable";

// One object of a program's link map, in load order.
struct LinkEntry {
    std::size_t need;
    const char* name;  // the name it was loaded by ("" for the program itself)
    int loader;        // the entry whose DT_NEEDED loaded it, or -1
};

// What one execve of a file would do under the grants.
struct Outcome {
    bool starts = false;
    bool search_goes_on = false;  // fails as the PATH search passes over (EACCES, ENOENT)
    int need = -1;                // the need of the executed file
};

struct Resolver {
    const GrantSet* grants;
    ExecClosure* out;
    int nested_execs;
    bool failed;  // a bound or a read failed; the message is out
};

char strings[CLOSURE_STRING_STORAGE];
std::size_t strings_used;
ElfFile elf;
LoaderCache cache;
bool cache_tried;
LinkEntry links[CLOSURE_MAX_NEEDS];
std::size_t link_count;
char message[PATH_MAX + 128];

// Reports the first failure of a resolution through report, and marks it failed.
bool fail_resolution_by(void (*report)(const char*), Resolver& r, const char* what,
                        const char* path) {
    if (!r.failed) {
        std::snprintf(message, sizeof message, "cannot resolve exec closure: %s: %s", path, what);
        report(message);
    }
    r.failed = true;
    return false;
}

bool fail_resolution(Resolver& r, const char* what, const char* path) {
    return fail_resolution_by(report_message, r, what, path);
}

bool fail_resolution_with_error(Resolver& r, const char* what, const char* path) {
    return fail_resolution_by(report_error, r, what, path);
}

const char* keep(Resolver& r, const char* text) {
    const std::size_t len = std::strlen(text) + 1;
    if (len > sizeof strings - strings_used) {
        fail_resolution(r, "more text than the closure's storage holds", text);
        return nullptr;
    }
    char* copy = strings + strings_used;
    std::memcpy(copy, text, len);
    strings_used += len;
    return copy;
}

// $PLATFORM: the loader's own name on this machine for its own kind of program.
const char* platform_of(const LoaderKind& kind) {
#if defined(__x86_64__)
    const bool host = kind.kind.machine == MACHINE_X86_64 && kind.kind.elf_class == 2;
#elif defined(__aarch64__)
    const bool host = kind.kind.machine == MACHINE_AARCH64;
#else
    const bool host = false;
#endif
    const char* named = host ? host_loader_platform() : nullptr;
    return named != nullptr ? named : kind.platform;
}

const LoaderKind* loader_kind(const ElfKind& kind) {
    for (const LoaderKind& known : LOADER_KINDS) {
        if (same_kind(known.kind, kind)) return &known;
    }
    return nullptr;
}

bool join(char* out, std::size_t size, const char* dir, std::size_t dir_len, const char* name) {
    const std::size_t name_len = std::strlen(name);
    if (dir_len + 1 + name_len + 1 > size) return false;
    std::memcpy(out, dir, dir_len);
    out[dir_len] = '/';
    std::memcpy(out + dir_len + 1, name, name_len + 1);
    return true;
}

bool is_env(const char* interpreter) {
    const char* slash = std::strrchr(interpreter, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : interpreter, "env") == 0;
}

// The path of path's file with no symbolic link, and its status, from one open of
// it: the kernel's name of the descriptor, which needs no heap (realpath may take
// some for long paths), with realpath where /proc is not mounted.
bool resolve_path(const char* path, char* real, struct stat* info) {
    ScopedFd file(open(path, O_PATH | O_CLOEXEC));
    if (file.fd < 0 || fstat(file.fd, info) != 0) return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
    const ssize_t len = readlink(link, real, PATH_MAX - 1);
    if (len > 0 && real[0] == '/') {
        real[len] = '\0';
        return true;
    }
    struct stat again;
    return realpath(path, real) != nullptr && stat(real, &again) == 0 &&
           again.st_dev == info->st_dev && again.st_ino == info->st_ino;
}

// Adds a need for the file at opened (nullptr: not found), or finds the same file
// with the same role and rights among the needs already there. Its index, or -1.
int add_need(Resolver& r, const char* name, const char* opened, NeedRole role,
             std::uint64_t access) {
    Need need{};
    need.role = role;
    need.access = access;
    char real[PATH_MAX];
    struct stat info;
    if (opened != nullptr && resolve_path(opened, real, &info)) {
        need.dev = info.st_dev;
        need.ino = info.st_ino;
        for (std::size_t i = 0; i < r.out->count; ++i) {
            const Need& known = r.out->needs[i];
            if (known.path != nullptr && known.dev == need.dev && known.ino == need.ino &&
                known.role == role && known.access == access) {
                return static_cast<int>(i);
            }
        }
        need.path = keep(r, real);
        need.opened = keep(r, opened);
        if (need.path == nullptr || need.opened == nullptr) return -1;
    } else {
        need.error = NOT_FOUND;
    }
    need.name = keep(r, name);
    if (need.name == nullptr) return -1;
    if (r.out->count == CLOSURE_MAX_NEEDS) {
        fail_resolution(r, "more files than the closure's bound of 256", name);
        return -1;
    }
    r.out->needs[r.out->count] = need;
    return static_cast<int>(r.out->count++);
}

bool covered(const Resolver& r, const Need& need) {
    return need.path != nullptr && covering_grant(need, *r.grants) != nullptr;
}

// Reads the file of need into elf: ok, or the error set on the need.
ElfStatus read_need_elf(Resolver& r, Need& need) {
    ScopedFd file(open(need.path, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        fail_resolution_with_error(r, "cannot open", need.path);
        return ElfStatus::io_error;
    }
    FileBytes source;
    source.fd = file.fd;
    const ElfStatus status = read_elf_file(source, &elf);
    if (status == ElfStatus::io_error) {
        file.close_now();
        fail_resolution_with_error(r, "cannot read", need.path);
    } else if (status == ElfStatus::too_large) {
        fail_resolution(r, "more ELF dependencies or longer names than the bounds", need.path);
    }
    return status;
}

// Records what the loader reads of an ELF object: run paths, name and flags.
bool note_object(Resolver& r, Need& need) {
    if (need.noted) return true;  // the same file met again: its strings are kept
    need.noted = true;
    need.no_default_libs = (elf.flags_1 & FLAG_1_NODEFLIB) != 0;
    // An object's DT_RPATH counts only when it has no DT_RUNPATH.
    if (elf.has_rpath && !elf.has_runpath && (need.rpath = keep(r, elf.rpath)) == nullptr) {
        return false;
    }
    if (elf.has_runpath && (need.runpath = keep(r, elf.runpath)) == nullptr) return false;
    if (elf.has_soname && (need.soname = keep(r, elf.soname)) == nullptr) return false;
    return true;
}

// --- The dynamic loader's search --------------------------------------------------

// $ORIGIN, $LIB and $PLATFORM (also in braces) of text, for the object at index
// of the link map, into out. False when the result does not fit.
bool expand_tokens(const char* text, const Need& object, const LoaderKind& kind, char* out,
                   std::size_t size) {
    const char* origin_end = std::strrchr(object.opened, '/');
    const std::size_t origin_len =
        origin_end != nullptr ? static_cast<std::size_t>(origin_end - object.opened) : 0;
    std::size_t used = 0;
    auto append = [&](const char* piece, std::size_t len) {
        if (len >= size - used) return false;
        std::memcpy(out + used, piece, len);
        used += len;
        return true;
    };
    static constexpr const char* TOKENS[] = {"ORIGIN", "LIB", "PLATFORM"};
    while (*text != '\0') {
        bool expanded = false;
        if (*text == '$') {
            for (int t = 0; t < 3 && !expanded; ++t) {
                const std::size_t len = std::strlen(TOKENS[t]);
                const bool braced = text[1] == '{' && std::strncmp(text + 2, TOKENS[t], len) == 0 &&
                                    text[2 + len] == '}';
                const bool bare = std::strncmp(text + 1, TOKENS[t], len) == 0 &&
                                  !(text[1 + len] == '_' ||
                                    std::isalnum(static_cast<unsigned char>(text[1 + len])));
                if (!braced && !bare) continue;
                const char* value = t == 0 ? object.opened : t == 1 ? kind.lib : platform_of(kind);
                const std::size_t value_len = t == 0 ? origin_len : std::strlen(value);
                if (!append(value, value_len)) return false;
                text += (braced ? 3 : 1) + len;
                expanded = true;
            }
        }
        if (!expanded && !append(text++, 1)) return false;
    }
    out[used] = '\0';
    return true;
}

// Opens path as a library of kind: true when it is an ELF file of that kind, the
// loader's test before it takes a file.
bool usable_library(const char* path, const ElfKind& kind) {
    ScopedFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return false;
    struct stat info;
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    unsigned char header[20];
    FileBytes source;
    source.fd = file.fd;
    if (read_file_bytes(source, 0, header, sizeof header) != static_cast<long>(sizeof header)) {
        return false;
    }
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return false;
    const auto machine = static_cast<std::uint16_t>(header[5] == 2 ? header[18] << 8 | header[19]
                                                                   : header[19] << 8 | header[18]);
    return header[4] == kind.elf_class && header[5] == kind.data && machine == kind.machine;
}

// The glibc-hwcaps subdirectories that the loader of kind tries in each directory
// before the directory itself, best first; nullptr ends the list.
const char* const* hwcaps_subdirs(const LoaderKind& kind) {
    static constexpr const char* X86_64_LEVELS[] = {
        "glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2", nullptr};
    static constexpr const char* NONE[] = {nullptr};
    static const int level = host_x86_64_level();
    if (kind.kind.machine != MACHINE_X86_64 || kind.kind.elf_class != 2 || level < 2) return NONE;
    return X86_64_LEVELS + (4 - level);
}

// Looks for name in the directory dir (dir_len bytes): in its glibc-hwcaps
// subdirectories first, then in the directory itself.
bool search_dir(const char* dir, std::size_t dir_len, const LoaderKind& kind, const char* name,
                char* found) {
    char subdir[PATH_MAX];
    for (const char* const* sub = hwcaps_subdirs(kind); *sub != nullptr; ++sub) {
        if (join(subdir, sizeof subdir, dir, dir_len, *sub) &&
            join(found, PATH_MAX, subdir, std::strlen(subdir), name) &&
            usable_library(found, kind.kind)) {
            return true;
        }
    }
    return join(found, PATH_MAX, dir, dir_len, name) && usable_library(found, kind.kind);
}

// Searches a colon-separated list of directories (tokens expanded for object).
bool search_dirs(const char* list, const Need& object, const LoaderKind& kind, const char* name,
                 char* found) {
    char expanded[PATH_MAX];
    if (!expand_tokens(list, object, kind, expanded, sizeof expanded)) return false;
    for (const char* element = expanded;;) {
        const char* end = std::strchr(element, ':');
        const std::size_t len =
            end != nullptr ? static_cast<std::size_t>(end - element) : std::strlen(element);
        if (search_dir(len > 0 ? element : ".", len > 0 ? len : 1, kind, name, found)) {
            return true;
        }
        if (end == nullptr) return false;
        element = end + 1;
    }
}

bool same_file(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool search_default_dirs(const char* name, const LoaderKind& kind, char* found) {
    for (const char* dir : kind.default_dirs) {
        if (search_dir(dir, std::strlen(dir), kind, name, found)) return true;
    }
    return false;
}

// Sets *through_cache when only the loader cache leads to the file: a loader that
// cannot read the cache searches the default directories instead.
bool search_library(const char* name, int requester, const LoaderKind& kind, char* found,
                    const ExecClosure& closure, bool* through_cache) {
    const Need& object = closure.needs[links[requester].need];
    if (object.runpath == nullptr) {
        for (int l = requester; l >= 0; l = links[l].loader) {
            const Need& chain = closure.needs[links[l].need];
            if (chain.rpath != nullptr && search_dirs(chain.rpath, chain, kind, name, found)) {
                return true;
            }
        }
    }
    if (object.runpath != nullptr && search_dirs(object.runpath, object, kind, name, found)) {
        return true;
    }
    if (object.no_default_libs) return false;
    if (cache.loaded) {
        const char* cached = find_in_loader_cache(cache.data, cache.size, name, kind.cache_flags);
        if (cached != nullptr && std::strlen(cached) < PATH_MAX &&
            usable_library(cached, kind.kind)) {
            // The cache's entries for glibc-hwcaps subdirectories are not read: the
            // loader takes such an entry, which stands beside the plain one.
            char chosen[PATH_MAX];
            const char* slash = std::strrchr(cached, '/');
            const std::size_t dir_len =
                slash != nullptr ? static_cast<std::size_t>(slash - cached) : 0;
            if (slash == nullptr || !search_dir(cached, dir_len, kind, name, chosen)) {
                std::strcpy(chosen, cached);
            }
            if (!search_default_dirs(name, kind, found) || !same_file(found, chosen)) {
                *through_cache = true;
            }
            std::strcpy(found, chosen);
            return true;
        }
    }
    return search_default_dirs(name, kind, found);
}

// The link-map entry already loaded under name (by the name it was loaded by, its
// DT_SONAME or, for a name with a slash, its path), or -1.
int loaded_as(const char* name, const ExecClosure& closure) {
    for (std::size_t i = 0; i < link_count; ++i) {
        const Need& need = closure.needs[links[i].need];
        if (std::strcmp(links[i].name, name) == 0 ||
            (need.soname != nullptr && std::strcmp(need.soname, name) == 0) ||
            (need.opened != nullptr && std::strcmp(need.opened, name) == 0)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int loaded_file(const Need& need, const ExecClosure& closure) {
    for (std::size_t i = 0; i < link_count; ++i) {
        const Need& known = closure.needs[links[i].need];
        if (known.path != nullptr && known.dev == need.dev && known.ino == need.ino) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool add_link(Resolver& r, std::size_t need, const char* name, int loader) {
    if (link_count == CLOSURE_MAX_NEEDS) {
        return fail_resolution(r, "more libraries than the closure's bound of 256", name);
    }
    links[link_count++] = LinkEntry{need, name, loader};
    return true;
}

// One DT_NEEDED name of the object at link entry requester. False on a failure.
bool load_dependency(Resolver& r, const char* written, int requester, const LoaderKind& kind,
                     bool* all_found, bool* through_cache) {
    ExecClosure& closure = *r.out;
    char name[PATH_MAX];
    const Need& object = closure.needs[links[requester].need];
    if (!expand_tokens(written, object, kind, name, sizeof name)) {
        return fail_resolution(r, "a library name longer than PATH_MAX", written);
    }
    if (loaded_as(name, closure) >= 0) return true;
    char found[PATH_MAX];
    const bool has_slash = std::strchr(name, '/') != nullptr;
    const bool located = has_slash
                             ? usable_library(name, kind.kind)
                             : search_library(name, requester, kind, found, closure, through_cache);
    const int index = add_need(r, name, located ? (has_slash ? name : found) : nullptr,
                               NeedRole::library, LIBRARY_ACCESS);
    if (index < 0) return false;
    Need& need = closure.needs[index];
    if (need.needed_by == nullptr) need.needed_by = object.path;
    if (need.path == nullptr) {
        *all_found = false;
        return true;
    }
    if (loaded_file(need, closure) >= 0) return true;
    const char* link_name = keep(r, name);
    if (link_name == nullptr) return false;
    return add_link(r, static_cast<std::size_t>(index), link_name, requester);
}

// Loads the libraries of the program at need program_index, breadth first as the
// loader does, after the program interpreter at loader_index (or -1).
bool load_libraries(Resolver& r, int program_index, int loader_index, const LoaderKind* kind,
                    bool* all_found) {
    link_count = 0;
    if (loader_index >= 0 && !add_link(r, static_cast<std::size_t>(loader_index), "", -1)) {
        return false;
    }
    const auto program_link = static_cast<int>(link_count);
    if (!add_link(r, static_cast<std::size_t>(program_index), "", -1)) return false;
    bool through_cache = false;
    for (auto l = static_cast<std::size_t>(program_link); l < link_count; ++l) {
        Need& object = r.out->needs[links[l].need];
        if (read_need_elf(r, object) != ElfStatus::ok) {
            if (r.failed) return false;
            object.error = MALFORMED_ELF;
            *all_found = false;
            continue;
        }
        if (!note_object(r, object)) return false;
        if (elf.needed_count == 0) continue;
        if (kind == nullptr) {
            object.error = UNKNOWN_KIND;
            *all_found = false;
            continue;
        }
        // Loading a dependency reads only its ELF header, so elf stays this object's.
        for (std::size_t i = 0; i < elf.needed_count; ++i) {
            if (!load_dependency(r, needed_name(elf, i), static_cast<int>(l), *kind, all_found,
                                 &through_cache)) {
                return false;
            }
        }
    }
    return !through_cache || add_need(r, LOADER_CACHE_PATH, LOADER_CACHE_PATH,
                                      NeedRole::loader_cache, LIBRARY_ACCESS) >= 0;
}

// --- Executing a file ---------------------------------------------------------------

Outcome resolve_execve(Resolver& r, const char* path, const char* name, NeedRole role, int depth);
Outcome search_command(Resolver& r, const char* word, NeedRole role, const char* list);

Outcome resolve_env_program(Resolver& r, const Shebang& line) {
    // "#!/usr/bin/env NAME": env finds NAME as execvp does. With -S, NAME is the
    // first word of the split string that is not an assignment.
    char words[SHEBANG_BUFFER_SIZE];
    std::strcpy(words, line.argument);
    char* word = words;
    if (std::strncmp(word, "-S", 2) == 0) {
        word += 2;
        for (;;) {
            while (*word == ' ' || *word == '\t') ++word;
            const std::size_t len = std::strcspn(word, " \t");
            if (std::memchr(word, '=', len) == nullptr) break;
            word += len;
        }
    }
    word[std::strcspn(word, " \t")] = '\0';
    if (word[0] == '-' || word[0] == '\0') {
        const int index =
            add_need(r, line.argument, nullptr, NeedRole::script_interpreter, EXEC_ACCESS);
        if (index >= 0) r.out->needs[index].error = "env options other than -S are not followed";
        return Outcome{};
    }
    if (++r.nested_execs > CLOSURE_MAX_NESTED_EXECS) {
        fail_resolution(r, "more nested #!/usr/bin/env programs than the bound of 8", word);
        return Outcome{};
    }
    const char* list = std::getenv("PATH");
    return search_command(r, word, NeedRole::script_interpreter,
                          list != nullptr ? list : ENV_DEFAULT_SEARCH_LIST);
}

Outcome resolve_script(Resolver& r, const Shebang& line, int depth) {
    Outcome inner = resolve_execve(r, line.interpreter, line.interpreter,
                                   NeedRole::script_interpreter, depth + 1);
    if (r.failed || inner.need < 0 || r.out->needs[inner.need].path == nullptr ||
        !is_env(line.interpreter) || !line.has_argument) {
        return inner;
    }
    const Outcome program = resolve_env_program(r, line);
    inner.starts = inner.starts && program.starts;
    return inner;
}

Outcome resolve_elf(Resolver& r, int index) {
    Outcome outcome;
    Need& need = r.out->needs[index];
    const LoaderKind* kind = loader_kind(elf.kind);
    // The program's $ORIGIN is the directory of its resolved path.
    if (!need.noted) need.opened = need.path;
    if (!note_object(r, need)) return outcome;
    char interpreter[ELF_MAX_STRING];
    const bool has_interp = elf.has_interp;
    if (has_interp) std::strcpy(interpreter, elf.interp);
    bool all_found = true;
    int loader_index = -1;
    if (has_interp) {
        struct stat info;
        const bool exists = stat(interpreter, &info) == 0;
        loader_index = add_need(r, interpreter, exists ? interpreter : nullptr,
                                NeedRole::interpreter, EXEC_ACCESS);
        if (loader_index < 0) return outcome;
        Need& loader = r.out->needs[loader_index];
        if (loader.path == nullptr) {
            outcome.search_goes_on = true;  // ENOENT from execve
            return outcome;
        }
        if (!covered(r, loader)) {
            outcome.search_goes_on = true;  // EACCES from execve
            all_found = false;
        }
        if (read_need_elf(r, loader) != ElfStatus::ok) {
            if (r.failed) return outcome;
            loader.error = MALFORMED_ELF;
            return outcome;
        }
        if (!note_object(r, loader)) return outcome;
        // The loader's own file is never searched again.
        if (read_need_elf(r, r.out->needs[index]) != ElfStatus::ok) return outcome;
    }
    if (elf.needed_count > 0 && !load_libraries(r, index, loader_index, kind, &all_found)) {
        return outcome;
    }
    outcome.starts = all_found;
    return outcome;
}

Outcome resolve_execve(Resolver& r, const char* path, const char* name, NeedRole role, int depth) {
    Outcome outcome;
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    const int index = add_need(r, name, exists ? path : nullptr, role, EXEC_ACCESS);
    if (index < 0) return outcome;
    outcome.need = index;
    Need& need = r.out->needs[index];
    if (need.path == nullptr) {
        outcome.search_goes_on = true;
        return outcome;
    }
    if (depth > MAX_SCRIPT_DEPTH) {
        need.error = TOO_DEEP;
        return outcome;
    }
    const bool allowed = covered(r, need);
    if (!S_ISREG(info.st_mode) || access(need.path, X_OK) != 0) {
        need.error = NOT_PERMITTED;
        outcome.search_goes_on = true;
        return outcome;
    }
    char head[SHEBANG_BUFFER_SIZE];
    long got = 0;
    {
        ScopedFd file(open(need.path, O_RDONLY | O_CLOEXEC));
        FileBytes source;
        source.fd = file.fd;
        got = file.fd >= 0 ? read_file_bytes(source, 0, head, sizeof head) : -1;
    }
    if (got < 0) {
        fail_resolution_with_error(r, "cannot read", need.path);
        return outcome;
    }
    Shebang line;
    const ShebangStatus script = parse_shebang(head, static_cast<std::size_t>(got), &line);
    if (script == ShebangStatus::script) {
        outcome = resolve_script(r, line, depth);
    } else if (script == ShebangStatus::no_interpreter) {
        r.out->needs[index].error = NO_INTERPRETER;
    } else {
        const ElfStatus status = read_need_elf(r, r.out->needs[index]);
        if (status == ElfStatus::ok) {
            outcome = resolve_elf(r, index);
        } else if (!r.failed) {
            r.out->needs[index].error =
                status == ElfStatus::not_elf ? NOT_EXECUTABLE : MALFORMED_ELF;
        }
    }
    outcome.need = index;
    if (!allowed) {
        outcome.starts = false;
        outcome.search_goes_on = true;
    }
    return outcome;
}

struct Mark {
    std::size_t count;
    std::size_t strings;
};

// The PATH search of the launch (and of env): each element in turn, passing over
// the candidates whose execution would fail with ENOENT, ENOTDIR or EACCES, as the
// search does. When every candidate is passed over, the first one found is the
// one reported.
Outcome search_command(Resolver& r, const char* word, NeedRole role, const char* list) {
    if (word[0] == '\0' || std::strlen(word) > MAX_COMMAND_NAME) {
        add_need(r, word, nullptr, role, EXEC_ACCESS);
        return Outcome{};
    }
    if (std::strchr(word, '/') != nullptr) return resolve_execve(r, word, word, role, 0);
    char candidate[PATH_MAX];
    char first[PATH_MAX] = "";
    for (const char* element = list;;) {
        const char* end = std::strchr(element, ':');
        const std::size_t len =
            end != nullptr ? static_cast<std::size_t>(end - element) : std::strlen(element);
        const bool joined = len == 0 ? (std::strcpy(candidate, word), true)
                                     : join(candidate, sizeof candidate, element, len, word);
        struct stat info;
        if (joined && stat(candidate, &info) == 0) {
            const Mark mark{r.out->count, strings_used};
            const Outcome outcome = resolve_execve(r, candidate, word, role, 0);
            if (r.failed || !outcome.search_goes_on) return outcome;
            if (first[0] == '\0') std::strcpy(first, candidate);
            r.out->count = mark.count;
            strings_used = mark.strings;
        }
        if (end == nullptr) break;
        element = end + 1;
    }
    if (first[0] != '\0') return resolve_execve(r, first, word, role, 0);
    add_need(r, word, nullptr, role, EXEC_ACCESS);
    return Outcome{};
}

}  // namespace

const char* role_name(NeedRole role) {
    switch (role) {
        case NeedRole::command:
            return "command";
        case NeedRole::script_interpreter:
            return "script-interpreter";
        case NeedRole::interpreter:
            return "interpreter";
        case NeedRole::library:
            return "library";
        case NeedRole::loader_cache:
            return "loader-cache";
    }
    return "";
}

const char* covering_grant(const Need& need, const GrantSet& grants) {
    if (need.path == nullptr) return nullptr;
    // Each ancestor of the resolved path, the file itself last.
    char prefix[PATH_MAX];
    std::uint64_t allowed = 0;
    const char* first = nullptr;
    const std::size_t len = std::strlen(need.path);
    for (std::size_t end = 1; end <= len; ++end) {
        if (end < len && need.path[end] != '/') continue;
        std::memcpy(prefix, need.path, end);
        prefix[end] = '\0';
        struct stat info;
        if (stat(prefix, &info) != 0) continue;
        for (std::size_t g = 0; g < grants.count; ++g) {
            const Grant& grant = grants.grants[g];
            if (grant.dev != info.st_dev || grant.ino != info.st_ino) continue;
            if ((grant.rights & need.access) == 0) continue;
            allowed |= grant.rights;
            if (first == nullptr) first = grant.text;
        }
    }
    if ((allowed & need.access) == need.access) return first;
    return grants.exec_closure ? "exec-closure" : nullptr;
}

int resolve_exec_closure(char* const* command, const GrantSet& grants, ExecClosure* out) {
    out->count = 0;
    out->command = nullptr;
    out->starts = false;
    strings_used = 0;
    if (!cache_tried) {
        cache_tried = true;
        const LoaderCacheLoad load = load_loader_cache(LOADER_CACHE_PATH, &cache);
        if (load == LoaderCacheLoad::too_large) {
            return fail("cannot read loader cache /etc/ld.so.cache: larger than 4 MiB");
        }
        if (load == LoaderCacheLoad::io_error) {
            return fail_with_error("cannot read loader cache /etc/ld.so.cache");
        }
    }
    Resolver r{&grants, out, 0, false};
    const char* list = std::getenv("PATH");
    const Outcome outcome = search_command(r, command[0], NeedRole::command,
                                           list != nullptr ? list : DEFAULT_SEARCH_LIST);
    if (r.failed) return LAUNCHER_FAILURE;
    if (out->count > 0 && out->needs[0].path != nullptr) out->command = out->needs[0].path;
    out->starts = outcome.starts && first_unresolved(*out) == nullptr;
    return 0;
}

const Need* first_unresolved(const ExecClosure& closure) {
    for (std::size_t i = 0; i < closure.count; ++i) {
        const Need& need = closure.needs[i];
        if (need.path == nullptr || need.error != nullptr) return &need;
    }
    return nullptr;
}
