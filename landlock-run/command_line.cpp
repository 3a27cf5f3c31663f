/*
 * Parses the direct and probe command lines into LaunchOptions and hands them to run_probe,
 * run_check or launch_direct. Options are read left to right until "--"; everything after it is
 * the command and is not parsed. Grant paths are stored as pointers into argv in two heap lists
 * sized by argc. Port rules set bits in two file-scope PortSets that the options point at.
 * request_abi records the first network option and the first --scope, each with its argv position.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "check_mode.h"
#include "direct_launch.h"
#include "landlock_abi.h"
#include "reports.h"
#include "ruleset.h"

namespace {

// Descriptors 0 to 2 are the standard streams, so a status descriptor starts at 3; the top is the
// largest int, so the cast in parse_status_fd cannot overflow.
constexpr long long MIN_STATUS_FD = 3;
constexpr long long MAX_STATUS_FD = 2147483647;
// 65535, since PORT_COUNT is one past the highest port.
constexpr unsigned MAX_PORT = PortSet::PORT_COUNT - 1;

constexpr char PORT_MISSING[] = "port rule requires a port";
constexpr char PORT_INVALID[] = "port must be a decimal number from 0 to 65535";
constexpr char SCOPE_INVALID[] = "--scope takes signal or abstract-unix-socket";

struct ScopeName {
    const char* name;    // the word after --scope
    const char* option;  // both words, for the message of a kernel without scopes
    std::uint64_t scope;
};
constexpr ScopeName SCOPE_NAMES[] = {
    {"signal", "--scope signal", landlock::SCOPE_SIGNAL},
    {"abstract-unix-socket", "--scope abstract-unix-socket", landlock::SCOPE_ABSTRACT_UNIX_SOCKET},
};

// The port rules' lists; static, so that only the grant lists come from the heap.
PortSet connect_ports;
PortSet bind_ports;

// The two grant lists, each with room for every argument, so neither can overflow.
struct GrantLists {
    const char** ro;
    const char** rw;
    // Each grant takes its flag plus one path, so argc entries always leave room in either list;
    // an argc of zero or less still gets one entry, so calloc is never asked for zero.
    explicit GrantLists(int argc) {
        const size_t entries = argc > 0 ? static_cast<size_t>(argc) : 1;
        ro = static_cast<const char**>(std::calloc(entries, sizeof(const char*)));
        rw = static_cast<const char**>(std::calloc(entries, sizeof(const char*)));
    }
    GrantLists(const GrantLists&) = delete;
    GrantLists& operator=(const GrantLists&) = delete;
    // Both lists are freed when run_direct_or_probe returns, so options and its grant lists must
    // not be used after that.
    ~GrantLists() {
        std::free(ro);
        std::free(rw);
    }
};

bool equals(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// Base 10, leading white space and one sign allowed, no overflow, nothing after
// the digits, and within the descriptor range.
bool parse_status_fd(const char* text, int* fd) {
    char* end = nullptr;
    errno = 0;
    // For example " 7" yields 7, while "7x" and "" are refused by the end checks and "2" by the
    // range check.
    const long long value = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || *end != '\0') return false;
    if (value < MIN_STATUS_FD || value > MAX_STATUS_FD) return false;
    *fd = static_cast<int>(value);
    return true;
}

// Decimal digits only, 0 to 65535; leading zeros are still decimal.
bool parse_port(const char* text, unsigned* port) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (; *text != '\0'; ++text) {
        // Checked after each digit, so the value never exceeds 655359 before it is refused:
        // "65536" fails on its last digit, and a sign or a space fails as a non-digit.
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > MAX_PORT) return false;
    }
    *port = value;
    return true;
}

const ScopeName* find_scope(const char* name) {
    for (const ScopeName& scope : SCOPE_NAMES) {
        if (equals(name, scope.name)) return &scope;
    }
    return nullptr;
}

void request_abi(AbiRequest& request, const char* option, int position, std::int64_t abi) {
    // Only the first request is kept, so a later option of the same group never replaces the
    // option and position already recorded.
    if (request.option != nullptr) return;
    request.option = option;
    request.position = position;
    request.abi = abi;
}

// --tcp-connect or --tcp-bind at argv[i] with its port at argv[i + 1]: the first of
// either turns its right on, and each lists one more port that stays allowed.
int add_port_rule(LaunchOptions& options, char** argv, int i) {
    unsigned port = 0;
    // The caller has already checked that argv[i + 1] exists; a repeated port just sets the same
    // bit again.
    if (!parse_port(argv[i + 1], &port)) return fail(PORT_INVALID);
    const bool connect = equals(argv[i], "--tcp-connect");
    add_port(connect ? connect_ports : bind_ports, port);
    options.handled_net |=
        connect ? landlock::ACCESS_NET_CONNECT_TCP : landlock::ACCESS_NET_BIND_TCP;
    // Each port rule also marks its right handled: with --tcp-connect 443 alone, connect is
    // handled and 443 is the only bit set in connect_ports.
    request_abi(options.network, argv[i], i, landlock::NET_ABI);
    return 0;
}

}  // namespace

int run_direct_or_probe(int argc, char** argv) {
    GrantLists lists(argc);
    // Both allocations are checked before any argument is read; the destructor frees whichever one
    // succeeded.
    if (lists.ro == nullptr || lists.rw == nullptr) return fail("out of memory");
    LaunchOptions options{};
    options.ro_grants = lists.ro;
    options.rw_grants = lists.rw;
    options.connect_ports = &connect_ports;
    options.bind_ports = &bind_ports;
    // With no arguments beyond argv[0], the message is the same as for a missing "--".
    if (argc < 2) return fail("missing -- <argv> command");

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // has_value guards every option that reads argv[i + 1]; options that take a value move i
        // past it, so the loop's ++i lands on the next option.
        const bool has_value = i + 1 < argc;
        if (equals(arg, "--probe")) {
            // --probe must be the only argument: "--probe --check" gives argc 3 and fails.
            if (argc != 2) return fail("--probe takes no other arguments");
            return run_probe();
        }
        if (equals(arg, "--status-fd")) {
            // status_fd starts at -1, so a second --status-fd is refused.
            if (!has_value || options.status_fd >= 0) return fail("invalid --status-fd");
            if (!parse_status_fd(argv[++i], &options.status_fd)) {
                return fail("--status-fd requires an open descriptor >= 3");
            }
        } else if (equals(arg, "--ro")) {
            if (!has_value) return fail("grant requires a path");
            options.ro_grants[options.ro_count++] = argv[++i];
        } else if (equals(arg, "--rw")) {
            if (!has_value) return fail("grant requires a path");
            options.rw_grants[options.rw_count++] = argv[++i];
        } else if (equals(arg, "--tcp-connect") || equals(arg, "--tcp-bind")) {
            if (!has_value) return fail(PORT_MISSING);
            // i++ passes the flag's index and steps past the port, which add_port_rule has already
            // parsed.
            if (add_port_rule(options, argv, i++) != 0) return LAUNCHER_FAILURE;
        } else if (equals(arg, "--no-network")) {
            // Marks both TCP rights handled without adding a port; ports named by --tcp-connect or
            // --tcp-bind, before or after this option, still go into their sets.
            options.handled_net |= landlock::ACCESS_NET_CONNECT_TCP | landlock::ACCESS_NET_BIND_TCP;
            request_abi(options.network, arg, i, landlock::NET_ABI);
        } else if (equals(arg, "--scope")) {
            // A missing or unknown scope word gives the same message; the two-word option text
            // from SCOPE_NAMES is what request_abi records.
            const ScopeName* scope = has_value ? find_scope(argv[i + 1]) : nullptr;
            if (scope == nullptr) return fail(SCOPE_INVALID);
            options.scoped |= scope->scope;
            request_abi(options.scope, scope->option, i, landlock::SCOPE_ABI);
            ++i;
        } else if (equals(arg, "--check")) {
            // --check and --exec-closure only set flags, so they may come in any order before
            // "--"; they take effect when "--" is reached.
            options.check = true;
        } else if (equals(arg, "--exec-closure")) {
            options.exec_closure = true;
        } else if (equals(arg, "--")) {
            // "--" as the last argument leaves no command, so the loop ends and the
            // missing-command message follows.
            if (!has_value) break;
            options.command = argv + i + 1;
            // command points into argv, whose final null pointer ends it; arguments after "--" are
            // never parsed as options.
            return options.check ? run_check(options) : launch_direct(options);
        } else {
            return fail("unknown argument");
        }
    }
    return fail("missing -- <argv> command");
}
