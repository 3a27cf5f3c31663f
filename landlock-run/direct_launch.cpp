/*
 * Starts the command in the launcher's own process. launch_direct validates the status descriptor,
 * clears O_NONBLOCK on the standard streams and arms a parent-death SIGKILL. It resolves the exec
 * closure when asked, enforces the grants, marks the status descriptor close-on-exec and writes
 * "prepared". Only then does it search PATH and call execve. Any failing step returns
 * LAUNCHER_FAILURE at once, so each step runs only after every earlier one has succeeded. The
 * closure and its grants are kept at file scope so that options.closure can point at them while
 * enforce_grants runs.
 */
#include "direct_launch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec_closure.h"
#include "reports.h"
#include "ruleset.h"

namespace {

// Used only when PATH is unset; an empty PATH is searched as one empty element, which runs the
// name relative to the working directory.
constexpr char DEFAULT_SEARCH_LIST[] = "/usr/local/bin:/bin:/usr/bin";
constexpr size_t MAX_COMMAND_NAME = 255;

// Tries one search-list element; returns the execution error.
int exec_in(const char* element, size_t element_len, char* const* argv) {
    const char* name = argv[0];
    // An empty element, as in "::" or a leading or trailing colon, runs the name relative to the
    // current directory.
    if (element_len == 0) {
        execve(name, argv, environ);
        return errno;
    }
    const size_t name_len = std::strlen(name);
    char path[PATH_MAX];
    // The joined path would not fit the kernel's limit either: fail as it would.
    if (element_len + 1 + name_len + 1 > sizeof path) return ENAMETOOLONG;
    std::memcpy(path, element, element_len);
    path[element_len] = '/';
    std::memcpy(path + element_len + 1, name, name_len + 1);
    execve(path, argv, environ);
    return errno;
}

int check_status_descriptor(int fd) {
    // -1 means no --status-fd and passes; otherwise F_GETFD fails when the descriptor is not open.
    if (fd >= 0 && fcntl(fd, F_GETFD) < 0) return fail_with_error("invalid status descriptor");
    return 0;
}

// A command that inherits a non-blocking standard stream usually fails on EAGAIN;
// the flag lives on the shared open file description, so clearing it is seen by
// every holder of that description.
int make_standard_streams_blocking() {
    for (int fd = 0; fd <= 2; ++fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) {
            // A closed standard stream is left as it is.
            if (errno == EBADF) continue;
            return fail_with_error("cannot inspect standard stream");
        }
        if ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            return fail_with_error("cannot restore blocking standard stream");
        }
    }
    return 0;
}

int tie_to_parent() {
    // The parent's pid is read before arming, so a parent that exits in between shows up as
    // parent_changed.
    const ParentDeath armed = arm_parent_death(getppid());
    if (armed == ParentDeath::cannot_arm) return fail_with_error("cannot set parent-death signal");
    if (armed == ParentDeath::parent_changed) return fail("parent exited during setup");
    return 0;
}

ExecClosure launch_closure;
Grant launch_grants[CHECK_MAX_GRANTS];
char closure_message[PATH_MAX + 64];

// --exec-closure: resolves the closure under the caller's grants, before anything
// is enforced; a piece that cannot be resolved ends the launch with its name.
int resolve_launch_closure(LaunchOptions& options) {
    if (!options.exec_closure) return 0;
    // A query result of zero or below is passed to open_grants as ABI 0.
    const long abi = query_landlock_abi();
    // The grant set is marked for the exec closure, since this point is reached only under
    // --exec-closure.
    GrantSet grants{launch_grants, 0, true};
    if (open_grants(options, abi > 0 ? abi : 0, launch_grants, &grants.count) != 0 ||
        resolve_exec_closure(options.command, grants, &launch_closure) != 0) {
        return LAUNCHER_FAILURE;
    }
    // Resolution can succeed and still leave a need unresolved; the first such need stops the
    // launch, with "not found" when it carries no error text.
    const Need* unresolved = first_unresolved(launch_closure);
    if (unresolved != nullptr) {
        std::snprintf(closure_message, sizeof closure_message,
                      "cannot resolve exec closure: %s: %s", unresolved->name,
                      unresolved->error != nullptr ? unresolved->error : "not found");
        // snprintf cuts off a message longer than PATH_MAX plus 64 bytes; the buffer is
        // file-scope, so the text outlives this function.
        return fail(closure_message);
    }
    // Set only after every need resolved, so enforce_grants sees a closure only in that case.
    options.closure = &launch_closure;
    return 0;
}

int close_status_descriptor_on_exec(int fd) {
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        return fail_with_error("cannot close status descriptor on exec");
    }
    return 0;
}

}  // namespace

ParentDeath arm_parent_death(pid_t expected_parent) {
    if (prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL)) < 0) {
        return ParentDeath::cannot_arm;
    }
    // The parent may have ended before the signal was armed, and then no signal
    // will ever come.
    return getppid() == expected_parent ? ParentDeath::armed : ParentDeath::parent_changed;
}

void search_and_exec(char* const* argv) {
    const char* name = argv[0];
    // A missing or empty name fails with ENOENT without any search.
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return;
    }
    // A name containing a slash is run as given, with no search.
    if (std::strchr(name, '/') != nullptr) {
        execve(name, argv, environ);
        return;
    }
    // strnlen reads at most 256 bytes, enough to detect a name longer than 255 bytes without
    // scanning the whole string.
    if (strnlen(name, MAX_COMMAND_NAME + 1) > MAX_COMMAND_NAME) {
        errno = ENAMETOOLONG;
        return;
    }
    const char* list = std::getenv("PATH");
    if (list == nullptr) list = DEFAULT_SEARCH_LIST;
    bool access_denied = false;
    int error = ENOENT;
    for (const char* element = list;;) {
        const char* end = std::strchr(element, ':');
        const size_t element_len =
            end != nullptr ? static_cast<size_t>(end - element) : std::strlen(element);
        error = exec_in(element, element_len, argv);
        // Permission denied does not end the search, since a later element may hold a runnable
        // file; not-found and not-a-directory also move on, and any other error ends the search
        // with that errno.
        if (error == EACCES) {
            access_denied = true;
        } else if (error != ENOENT && error != ENOTDIR) {
            errno = error;
            return;
        }
        if (end == nullptr) break;
        element = end + 1;
    }
    // Example: with PATH "/a:/b", where /a/cmd gives EACCES and /b has no cmd, the result is
    // EACCES, not the last ENOENT.
    errno = access_denied ? EACCES : error;
}

int launch_direct(LaunchOptions& options) {
    const int status_fd = options.status_fd;
    if (check_status_descriptor(status_fd) != 0) return LAUNCHER_FAILURE;
    if (make_standard_streams_blocking() != 0) return LAUNCHER_FAILURE;
    if (tie_to_parent() != 0) return LAUNCHER_FAILURE;
    if (resolve_launch_closure(options) != 0) return LAUNCHER_FAILURE;
    std::int64_t abi = 0;
    if (enforce_grants(options, &abi) != 0) return LAUNCHER_FAILURE;
    // Close-on-exec is set after the sandbox is in place, so the descriptor still works for
    // "prepared" and "exec-failed" but is not inherited by a command that starts.
    if (close_status_descriptor_on_exec(status_fd) != 0) return LAUNCHER_FAILURE;
    if (write_status_line(status_fd, "prepared", abi) != 0) return LAUNCHER_FAILURE;

    // Returns only when every attempt failed; a successful execve replaces the process.
    search_and_exec(options.command);

    // errno is saved because writing the exec-failed line may change it before fail_with_error
    // reports it; the status line's own result is ignored.
    const int exec_error = errno;
    write_status_line(status_fd, "exec-failed", abi);
    errno = exec_error;
    return fail_with_error("exec failed");
}
