"""Shared helpers for the scanner's black-box tests: run the built program as the
host does (argument vector, standard streams, exit status) over real directories."""

import json
import os
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

from orva_test_support import (EMULATOR, NOBODY, Run, copy_for_other_users, program_command,
                               shared_temp_root)

SCANNER = os.environ.get("ORVA_SESSION_SCAN", "")
# In a cross build, the native build's scanner: every run of the cross-built one is
# also made with it, and must print the same document with the same status.
NATIVE_SCANNER = os.environ.get("ORVA_NATIVE_SESSION_SCAN", "")


def scanner_for_other_users():
    """The copy of the scanner that another uid can run (see copy_for_other_users)."""
    return copy_for_other_users(SCANNER)


def _run(program, args, stdin=subprocess.DEVNULL, timeout=60, **kwargs):
    proc = subprocess.run(program_command(program, *args), stdin=stdin, capture_output=True,
                          timeout=timeout, **kwargs)
    if program == SCANNER and NATIVE_SCANNER and os.path.exists(NATIVE_SCANNER):
        native = subprocess.run([NATIVE_SCANNER, *args], stdin=stdin, capture_output=True,
                                timeout=timeout, **kwargs)
        assert (proc.returncode, proc.stdout) == (native.returncode, native.stdout), (
            f"the native scanner differs on {args}: {native.returncode}, {native.stdout[:300]!r}")
    return Run(proc.returncode, proc.stdout, proc.stderr)


def run_scanner(*args, other_user=False, **kwargs):
    """Runs the scanner with args (str or bytes) and returns its Run. With other_user,
    root runs it as NOBODY, so that file modes deny it what they deny others (a user
    that is not root is denied by the modes already); the directories it reads must
    then be open to others (ChatDirTestCase.share_with_others)."""
    if not SCANNER:
        raise unittest.SkipTest("ORVA_SESSION_SCAN is not set")
    if not other_user:
        return _run(SCANNER, args, **kwargs)
    if os.geteuid() == 0:
        kwargs.update(user=NOBODY, group=NOBODY, extra_groups=[])
    return _run(scanner_for_other_users(), args, **kwargs)


def run_scanner_measured(*args, timeout=60):
    """Runs the scanner like run_scanner and also returns its peak resident set in KiB,
    read from the child's own resource usage when it is reaped."""
    if not SCANNER:
        raise unittest.SkipTest("ORVA_SESSION_SCAN is not set")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(program_command(SCANNER, *args), stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                raise subprocess.TimeoutExpired([SCANNER, *args], timeout)
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(proc.returncode, out.read(), err.read()), usage.ru_maxrss


def run_scanner_under_thread_limit(tasks, *args, **kwargs):
    """Runs the scanner as a uid that owns no other process and may own at most
    `tasks` tasks (processes and threads, the scanner itself included), so that
    the kernel refuses thread starts beyond that. Root ignores RLIMIT_NPROC, hence
    the uid, derived from the test's pid so that parallel runs do not share it; a
    user that is not root keeps its own uid, whose other processes already count
    against the limit. The scanner is the copy of scanner_for_other_users, and the
    directories it reads must be open to others (share_with_others).
    LeakSanitizer's exit check needs a thread of its own and is turned off."""
    uid = 0x5EED0000 + (os.getpid() & 0xFFFF)
    as_root = os.geteuid() == 0

    def drop():
        if as_root:
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
        resource.setrlimit(resource.RLIMIT_NPROC, (tasks, tasks))

    if not SCANNER:
        raise unittest.SkipTest("ORVA_SESSION_SCAN is not set")
    if EMULATOR:
        raise unittest.SkipTest("the emulator starts threads of its own")
    env = dict(kwargs.pop("env", os.environ))
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return _run(scanner_for_other_users(), args, preexec_fn=drop, env=env, **kwargs)


# The top-level keys of each subcommand's document, in order.
DOCUMENT_KEYS = {"scan-catalog": ["version", "truncated", "entries"], "scan-project-ids": ["version", "entries"]}


class ChatDirTestCase(unittest.TestCase):
    """A test case with a fresh temporary chat directory in self.chats, private until
    share_with_others opens it. A subclass that sets SUBCOMMAND runs it with scan and
    entries."""

    SUBCOMMAND = None

    def scan(self, *options, chats=None, **kwargs):
        """A run of SUBCOMMAND over the chat directory that succeeded in silence."""
        run = run_scanner(self.SUBCOMMAND, chats or self.chats, *options, **kwargs)
        self.assertEqual((run.status, run.stderr), (0, b""))
        return run

    def entries(self, *options, **kwargs):
        """The entries of a scan by name, without name and mtimeMs, after a check of the
        document's top-level keys and version."""
        document = self.scan(*options, **kwargs).document()
        self.assertEqual(list(document), DOCUMENT_KEYS[self.SUBCOMMAND])
        self.assertEqual(document["version"], 1)
        return {e["name"]: {k: v for k, v in e.items() if k not in ("name", "mtimeMs")} for e in document["entries"]}

    def assert_same_under_descriptor_limit(self, *chat_dirs, limit=8):
        """The document of each directory is the same when the process may hold only
        limit descriptors: the read-ahead shrinks to what the process may hold, down
        to one file at a time. (Two threads, each with a chat file and a sidecar open,
        is what 8 descriptors hold beside the standard streams.)"""
        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        for chats in chat_dirs or (self.chats,):
            for threads in (("--threads", "1"), ("--threads", "2")):
                with self.subTest(chats=chats, threads=threads):
                    unlimited = run_scanner(self.SUBCOMMAND, chats, *threads)
                    tight = run_scanner(self.SUBCOMMAND, chats, *threads, preexec_fn=limited)
                    self.assertEqual((tight.status, tight.stderr), (0, b""))
                    self.assertEqual(tight.stdout, unlimited.stdout)

    def setUp(self):
        self._tmp = tempfile.mkdtemp(prefix="orva-scan-test-", dir=shared_temp_root())
        self.chats = os.path.join(self._tmp, "chats")
        os.mkdir(self.chats)

    def tearDown(self):
        shutil.rmtree(self._tmp, ignore_errors=True)

    def share_with_others(self):
        """Opens the temporary tree to other uids (see run_scanner's other_user)."""
        os.chmod(self._tmp, 0o755)
        os.chmod(self.chats, 0o755)

    def write_file(self, name, content, mtime_ns=None):
        """Writes content (bytes, str, or a list of records/lines joined by "\\n" with a
        final "\\n") to name in the chat directory and optionally sets its mtime."""
        if isinstance(content, list):
            lines = [r if isinstance(r, (bytes, str)) else json.dumps(r, separators=(",", ":"))
                     for r in content]
            lines = [l.encode() if isinstance(l, str) else l for l in lines]
            content = b"".join(l + b"\n" for l in lines)
        elif isinstance(content, str):
            content = content.encode()
        path = os.path.join(self.chats, name)
        with open(path, "wb") as f:
            f.write(content)
        if mtime_ns is not None:
            os.utime(path, ns=(mtime_ns, mtime_ns))
        return path


def session_name(n):
    """A valid 36-byte session id stem for n, and its chat file name."""
    stem = "%08x-0000-4000-8000-%012x" % (n, n)
    return stem, stem + ".jsonl"
