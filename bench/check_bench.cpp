// Latency of orva-landlock-run --check on ls (the exec closure resolved and covered:
// the command, the ELF loader and three libraries) against the lean floor: the same
// static launcher started and ending at once on an argument error, which is the
// process start that every check pays. Each round times one run of each, in
// alternating order; the medians, the check's own share and the ratio are printed.
//
//   orva-check-bench [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr double TARGET_MS = 5.0;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "orva-check-bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs argv with standard output and error on /dev/null; its wall time in ms.
double timed_run(char* const* argv, int expected_status) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = now_ms();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) die("posix_spawn");
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) die("waitpid");
    const double elapsed = now_ms() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
        std::fprintf(stderr, "orva-check-bench: %s ended with status %#x\n", argv[1], status);
        std::exit(1);
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds < 1) return 2;
    char launcher[] = ORVA_LANDLOCK_RUN_PATH;
    char check[] = "--check", ro[] = "--ro", usr[] = "/usr", dashes[] = "--", ls[] = "ls";
    char unknown[] = "--no-such-option";
    char* check_argv[] = {launcher, check, ro, usr, dashes, ls, nullptr};
    char* floor_argv[] = {launcher, unknown, nullptr};
    std::vector<double> checks, floors;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) floors.push_back(timed_run(floor_argv, 125));
        checks.push_back(timed_run(check_argv, 0));
        if (round % 2 != 0) floors.push_back(timed_run(floor_argv, 125));
    }
    const double check_ms = median(checks);
    const double floor_ms = median(floors);
    std::printf("--check --ro /usr -- ls: median %.3f ms over %d runs (target < %.1f ms)\n",
                check_ms, rounds, TARGET_MS);
    std::printf("lean floor (the launcher started, ending on an argument error): %.3f ms\n",
                floor_ms);
    std::printf("the check's own work: %.3f ms; check / floor: %.2f\n", check_ms - floor_ms,
                check_ms / floor_ms);
    return 0;
}
