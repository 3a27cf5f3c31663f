"""The launcher on real kernels: which Debian kernels the suite boots, the table of
launcher cases that the guest runs, and what each case must print there.

The guest has busybox and the static launcher only. Its init script, generated from
CASES, runs every case with its standard output, standard error and descriptor 3
captured, then prints them on the serial console, one line each behind a marker,
followed by the exit status and the output of the case's after command (run outside
every sandbox, to show what the case left behind). The host compares those lines
with the lines that the same table expects."""

import collections
import re
import shlex

# A kernel series that Debian's package index offers for both architectures; the
# newest package of the series is the one booted. {arch} is the Debian
# architecture (amd64, arm64).
Series = collections.namedtuple("Series", "name package_pattern")
SERIES = (
    Series("6.1", r"linux-image-6\.1\.0-(\d+)-cloud-{arch}-unsigned"),
    Series("6.12", r"linux-image-6\.12\.(\d+)\+deb12-cloud-{arch}-unsigned"),
)

# A booted guest: the kernel series, whether Landlock is left out of the kernel's
# list of security modules (lsm=), the launcher's refusal where the kernel cannot
# enforce the sandbox (None: it enforces, with Landlock ABI ENFORCING_ABI), and the
# Landlock ABI the kernel reports (0: none).
Kernel = collections.namedtuple("Kernel", "series landlock_off refusal abi")
KERNELS = {
    # Landlock ABI 2, below what the launcher needs: it runs nothing.
    "6.1": Kernel("6.1", False, "Landlock ABI 3 or newer is required", 2),
    # Landlock ABI 6: file-system rights, TCP ports and scopes enforced.
    "6.12": Kernel("6.12", False, None, 6),
    # Landlock built in but not started: the version query fails.
    "6.12-landlock-off": Kernel("6.12", True, "Landlock is unavailable: Operation not supported",
                                0),
}

LAUNCHER_PATH = "/bin/orva-landlock-run"
PREFIX = "orva-landlock-run: "
ENFORCING_ABI = 6


class Outcome(collections.namedtuple("Outcome", "out err fd3 status after")):
    """What one case prints: its standard output, standard error and descriptor 3 as
    lists of lines, its exit status, and the lines of its after command."""


def outcome(out=(), err=(), fd3=(), status=0, after=()):
    return Outcome(list(out), list(err), list(fd3), status, list(after))


def prepared(abi=ENFORCING_ABI):
    return '{"state":"prepared","abi":%d}' % abi


def exec_failed(abi=ENFORCING_ABI):
    return '{"state":"exec-failed","abi":%d}' % abi


# The expectation of a case on a kernel where the launcher refuses to enforce: its
# refusal line, status 125, no status line, and nothing done (the after command
# shows the scratch directory as it was seeded).
REFUSED = "refused"

# A case: its name, the shell command that the guest runs ($L is the launcher), the
# command run afterwards outside the sandbox, the outcome on the kernel that
# enforces (6.12), and the outcome where the launcher refuses (REFUSED, an outcome,
# or a function of the kernel giving one), or None for a case that runs on the
# enforcing kernel only.
Case = collections.namedtuple("Case", "name command after enforced elsewhere")


def case(name, command, enforced, after=None, elsewhere=None):
    return Case(name, command, after, enforced, elsewhere)


# The guest's fixtures: /w is emptied and seeded before every case with one file;
# /data holds the relay's input and is never written.
SEED_FILE = "/w/file"
SEED_TEXT = "seed"
RELAY_INPUT = ("line one", "line two", "line three")

# The after command of the cases that create files in /w, and what it shows when
# they created nothing.
LIST_W = "ls /w"
NOTHING_MADE = ["file"]

DENIED = "Permission denied"
GRANT_BIN = "$L --status-fd 3 --ro /bin"

# The options that need an ABI newer than 3, each refused on its own where the
# kernel cannot enforce it.
GATED_OPTIONS = ("--tcp-connect 7101", "--tcp-bind 7102", "--no-network", "--scope signal",
                 "--scope abstract-unix-socket")

# A direct launch that ran its command, which creates /w/ran.
RAN = outcome(fd3=[prepared()], after=[*NOTHING_MADE, "ran"])

# The file-system rights that a ruleset of ABI 5 and later handles, in the order the
# check document names them.
FS_RIGHTS = ("execute", "write_file", "read_file", "read_dir", "remove_dir", "remove_file",
             "make_char", "make_dir", "make_reg", "make_sock", "make_fifo", "make_block",
             "make_sym", "refer", "truncate", "ioctl_dev")


def checked_true(abi, grant):
    """The outcome of --check for busybox's `true` (a link to the static /bin/busybox)
    on a kernel of Landlock ABI abi, the command's grant as given or None: exit 0 only
    where the sandbox is enforceable and the command covered."""
    enforceable = abi >= 3
    rights = ",".join(f'"{right}"' for right in FS_RIGHTS) if enforceable else ""
    need = ('{"path":"/bin/busybox","role":"command","access":["execute","read_file"],'
            '"grant":%s,"name":"true"}' % (f'"{grant}"' if grant else "null"))
    document = ('{"abi":%d,"enforceable":%s,"handled":{"fs":[%s],"net":[],"scope":[]},'
                '"command":"/bin/busybox","needs":[%s],"missing":%d}'
                % (abi, "true" if enforceable else "false", rights, need, 0 if grant else 1))
    return outcome(out=[document], status=0 if enforceable and grant else 1)

CASES = [
    # Refused on every kernel that cannot enforce them.
    case("probe", "$L --probe",
         outcome(out=['{"abi":%d,"enforcement":"partial"}' % ENFORCING_ABI]), elsewhere=REFUSED),
    case("direct launch", f"{GRANT_BIN} --rw /w -- touch /w/ran", RAN, after=LIST_W,
         elsewhere=REFUSED),
    *[case(f"direct launch {option}", f"{GRANT_BIN} --rw /w {option} -- touch /w/ran", RAN,
           after=LIST_W, elsewhere=REFUSED) for option in GATED_OPTIONS],

    # File-system grants on a directory and on a single file.
    case("--ro directory: read", f"{GRANT_BIN} --ro /w -- cat /w/file",
         outcome(out=[SEED_TEXT], fd3=[prepared()])),
    case("--ro directory: create refused", f"{GRANT_BIN} --ro /w -- sh -c 'echo x > /w/made'",
         outcome(err=[f"sh: can't create /w/made: {DENIED}"], fd3=[prepared()], status=1,
                 after=NOTHING_MADE), after=LIST_W),
    case("--rw directory: create and append",
         f"{GRANT_BIN} --rw /w -- sh -c 'echo x > /w/made; echo more >> /w/file'",
         outcome(fd3=[prepared()], after=["seed", "more", "x"]), after="cat /w/file /w/made"),
    case("no grant: read refused", f"{GRANT_BIN} -- cat /w/file",
         outcome(err=[f"cat: can't open '/w/file': {DENIED}"], fd3=[prepared()], status=1)),
    case("--ro file: read", f"{GRANT_BIN} --ro /w/file -- cat /w/file",
         outcome(out=[SEED_TEXT], fd3=[prepared()])),
    case("--ro file: append refused", f"{GRANT_BIN} --ro /w/file -- sh -c 'echo x >> /w/file'",
         outcome(err=[f"sh: can't create /w/file: {DENIED}"], fd3=[prepared()], status=1,
                 after=[SEED_TEXT]), after="cat /w/file"),
    case("--rw file: append", f"{GRANT_BIN} --rw /w/file -- sh -c 'echo x >> /w/file'",
         outcome(fd3=[prepared()], after=[SEED_TEXT, "x"]), after="cat /w/file"),
    case("--rw file: its directory stays closed",
         f"{GRANT_BIN} --rw /w/file -- sh -c 'ls /w; echo x > /w/made'",
         outcome(err=[f"ls: can't open '/w': {DENIED}", f"sh: can't create /w/made: {DENIED}"],
                 fd3=[prepared()], status=1, after=NOTHING_MADE), after=LIST_W),
    case("execution outside the grants", "$L --status-fd 3 --ro /w -- /bin/true",
         outcome(err=[f"{PREFIX}exec failed: {DENIED}"], fd3=[prepared(), exec_failed()],
                 status=125)),

    # TCP ports, against listeners outside the sandbox.
    case("--tcp-connect: listed port",
         f"listen 7201; {GRANT_BIN} --tcp-connect 7201 -- nc 127.0.0.1 7201",
         outcome(fd3=[prepared()])),
    case("--tcp-connect: other port refused",
         f"listen 7202; {GRANT_BIN} --tcp-connect 7201 -- nc 127.0.0.1 7202",
         outcome(err=[f"nc: can't connect to remote host (127.0.0.1): {DENIED}"],
                 fd3=[prepared()], status=1)),
    case("--no-network: connect refused",
         f"listen 7203; {GRANT_BIN} --no-network -- nc 127.0.0.1 7203",
         outcome(err=[f"nc: can't connect to remote host (127.0.0.1): {DENIED}"],
                 fd3=[prepared()], status=1)),
    case("--tcp-bind: listed port",
         f"{GRANT_BIN} --tcp-bind 7204 -- nc -l -p 7204 & "
         "listening 7204 && nc 127.0.0.1 7204; wait $!",
         outcome(fd3=[prepared()])),
    case("--tcp-bind: other port refused", f"{GRANT_BIN} --tcp-bind 7204 -- nc -l -p 7205",
         outcome(err=[f"nc: bind: {DENIED}"], fd3=[prepared()], status=1)),

    # Signals: PID 1 (this script) is outside every sandbox.
    case("--scope signal: PID 1 refused", f"{GRANT_BIN} --scope signal -- kill -USR1 1",
         outcome(err=["kill: can't kill pid 1: Operation not permitted"], fd3=[prepared()],
                 status=1)),
    case("no scope: PID 1 reached", f"{GRANT_BIN} -- kill -USR1 1", outcome(fd3=[prepared()])),
    # (The shell starts its background job with /dev/null as its input.)
    case("--scope signal: own child reached",
         f"{GRANT_BIN} --ro /dev/null --scope signal -- "
         "sh -c 'sleep 10 & kill $! && echo reached'",
         outcome(out=["reached"], fd3=[prepared()])),

    # The stdin relay in front of a sandboxed command that reads one line.
    case("relay: regular file, the rest left for the next reader",
         f"{{ $L --relay-stdin {GRANT_BIN} -- sh -c 'read -r line; echo \"child: $line\"'; "
         "echo \"relay: $?\"; cat; } < /data/input",
         outcome(out=[f"child: {RELAY_INPUT[0]}", "relay: 0", *RELAY_INPUT[1:]],
                 fd3=[prepared()])),
    case("relay: pipe", f"printf 'one\\ntwo\\n' | $L --relay-stdin {GRANT_BIN} -- cat",
         outcome(out=["one", "two"], fd3=[prepared()])),

    # What the command needs and whether the grants cover it, said without running
    # it; on a kernel that cannot enforce, a report that says so and exits 1.
    case("--check: command covered", "$L --check --ro /bin -- true",
         checked_true(ENFORCING_ABI, "/bin"), elsewhere=lambda k: checked_true(k.abi, "/bin")),
    case("--check: command outside the grants", "$L --check --ro /w -- true",
         checked_true(ENFORCING_ABI, None), elsewhere=lambda k: checked_true(k.abi, None)),
]

MARK = "@@ "
END = MARK + "end of cases"


def expected_outcome(kernel, entry):
    """What entry must print on kernel, or None where it does not run there."""
    if kernel.refusal is None:
        return entry.enforced
    if entry.elsewhere == REFUSED:
        assert entry.after in (None, LIST_W), f"{entry.name}: no refusal outcome for its after"
        return outcome(err=[PREFIX + kernel.refusal], status=125,
                       after=NOTHING_MADE if entry.after else [])
    return entry.elsewhere(kernel) if callable(entry.elsewhere) else entry.elsewhere


def cases_for(kernel):
    """The cases that run on kernel, each with its expected outcome."""
    chosen = []
    for entry in CASES:
        expected = expected_outcome(kernel, entry)
        if expected is not None:
            chosen.append((entry, expected))
    return chosen


def report_lines(name, result):
    """The console lines of one case, without the marker."""
    lines = [f"case {name}"]
    lines += [f"out: {line}" for line in result.out]
    lines += [f"err: {line}" for line in result.err]
    lines += [f"fd3: {line}" for line in result.fd3]
    lines.append(f"status: {result.status}")
    lines += [f"after: {line}" for line in result.after]
    return lines


def expected_lines(kernel):
    return [line for entry, expected in cases_for(kernel)
            for line in report_lines(entry.name, expected)]


GUEST_PRELUDE = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
L=%(launcher)s
mount -t proc proc /proc
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
ip link set lo up
mkdir -p /data
printf '%(relay_input)s' > /data/input

# A one-connection TCP listener outside every sandbox, ready when this returns.
listen() {
    nc -l -p "$1" </dev/null >/dev/null 2>&1 &
    listening "$1"
}

# Waits (ten seconds at most) until a socket listens on TCP port $1.
listening() {
    tries=0
    until netstat -ltn | grep -q ":$1 "; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && return 1
        usleep 50000
    done
}

seed() {
    rm -rf /w
    mkdir /w
    echo %(seed_text)s > %(seed_file)s
}

# Prints what the case left in /tmp/out, /tmp/err and /tmp/fd3, and its status $1.
report() {
    sed 's/^/%(mark)sout: /' /tmp/out
    sed 's/^/%(mark)serr: /' /tmp/err
    sed 's/^/%(mark)sfd3: /' /tmp/fd3
    echo "%(mark)sstatus: $1"
}

# Ends the background processes that a case left running.
clean_up() {
    for job in $(jobs -p); do kill "$job" 2>/dev/null; done
    wait
}
"""


def guest_script(kernel):
    """The init script that runs kernel's cases and prints their lines."""
    parts = [GUEST_PRELUDE % {
        "launcher": LAUNCHER_PATH, "mark": MARK, "seed_text": SEED_TEXT,
        "seed_file": SEED_FILE, "relay_input": "\\n".join(RELAY_INPUT) + "\\n"}]
    for entry, _ in cases_for(kernel):
        parts.append(f"seed\necho {shlex.quote(MARK + 'case ' + entry.name)}\n"
                     f"{{ {entry.command}\n}} >/tmp/out 2>/tmp/err 3>/tmp/fd3 </dev/null\n"
                     "report $?\nclean_up\n")
        if entry.after:
            parts.append(f"{entry.after} 2>&1 | sed 's/^/{MARK}after: /'\n")
    parts.append(f"echo '{END}'\nreboot -f\n")
    return "".join(parts)


def console_lines(console):
    """The case lines in console text (markers stripped), up to the end marker, and
    whether the end marker came."""
    lines = []
    for raw in console.splitlines():
        line = raw.rstrip("\r")
        if line == END:
            return lines, True
        if line.startswith(MARK):
            lines.append(line[len(MARK):])
    return lines, False


def package_name(series, arch, names):
    """The newest package of series among names, or None."""
    pattern = re.compile(series.package_pattern.format(arch=re.escape(arch)) + "$")
    numbered = [(int(match.group(1)), name) for name in names
                if (match := pattern.match(name))]
    return max(numbered)[1] if numbered else None
