"""--check and --exec-closure against the kernel: for a table of commands and grant
sets, --check exits 0 exactly when the same command really starts under the same
grants, each need without a grant is one whose absence stops the real run, and
--exec-closure alone starts what --check resolves. The test programs and libraries
are built here with gcc."""

import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import launcher_harness as h

PATH = "/usr/local/bin:/usr/bin:/bin"
MARKER = b"started"
MAIN = '#include <stdio.h>\nint main(void) { puts("started"); return 0; }\n'


def gcc(*args):
    subprocess.run(["gcc", *args], check=True, capture_output=True)


class Fixture:
    """Programs, libraries and scripts in a temporary directory."""

    def __init__(self, root):
        self.root = root
        p = self.path
        self.write("main.c", MAIN)
        gcc("-static", "-o", p("static_prog"), p("main.c"))
        # A library found through the program's $ORIGIN/lib run path.
        os.makedirs(p("lib/inner"))
        self.write("origin.c", 'const char* origin_word(void) { return "started"; }\n')
        gcc("-shared", "-fPIC", "-o", p("lib/liborigin.so"), p("origin.c"))
        self.write("uses_origin.c", '#include <stdio.h>\nconst char* origin_word(void);\n'
                   'int main(void) { puts(origin_word()); return 0; }\n')
        gcc("-o", p("origin_prog"), p("uses_origin.c"), "-L", p("lib"), "-lorigin",
            "-Wl,-rpath,$ORIGIN/lib", "-Wl,--enable-new-dtags")
        # libinner is found only through libouter's own run path.
        self.write("inner.c", 'const char* inner_word(void) { return "started"; }\n')
        gcc("-shared", "-fPIC", "-o", p("lib/inner/libinner.so"), p("inner.c"))
        self.write("outer.c", 'const char* inner_word(void);\n'
                   'const char* origin_word(void) { return inner_word(); }\n')
        gcc("-shared", "-fPIC", "-o", p("lib/libouter.so"), p("outer.c"), "-L", p("lib/inner"),
            "-linner", "-Wl,-rpath,$ORIGIN/inner", "-Wl,--enable-new-dtags")
        gcc("-o", p("chain_prog"), p("uses_origin.c"), "-L", p("lib"), "-louter",
            "-Wl,-rpath,$ORIGIN/lib", "-Wl,-rpath-link," + p("lib/inner"))
        # A program whose library is gone.
        os.makedirs(p("gone"))
        gcc("-shared", "-fPIC", "-o", p("gone/libgone.so"), p("origin.c"))
        gcc("-o", p("missing_prog"), p("uses_origin.c"), "-L", p("gone"), "-lgone",
            "-Wl,-rpath,$ORIGIN/gone")
        os.unlink(p("gone/libgone.so"))
        self.write("started", "")  # for ls -d started, which only looks at it
        self.script("script.sh", "#!/bin/sh\necho started\n")
        self.script("env_script", "#!/usr/bin/env sh\necho started\n")
        # A chain of links in another directory to the $ORIGIN program: its $ORIGIN is
        # the directory of the resolved file.
        os.makedirs(p("links"))
        os.symlink("second", p("links/first"))
        os.symlink("../origin_prog", p("links/second"))

    def path(self, *names):
        return os.path.join(self.root, *names)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def script(self, name, text):
        self.write(name, text)
        os.chmod(self.path(name), 0o755)


def check(*args, cwd=None):
    return h.run_launcher("--check", *args, env={"PATH": PATH}, cwd=cwd)


def run(*args, cwd=None):
    return h.run_launcher(*args, env={"PATH": PATH}, cwd=cwd)


def started(result):
    return result.status == 0 and MARKER in result.stdout


class ExecClosureFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("gcc") is None:
            raise unittest.SkipTest("gcc is missing; scripts/bootstrap installs it")
        cls.root = tempfile.mkdtemp(prefix="orva-closure-")
        os.chmod(cls.root, 0o755)
        cls.fixture = Fixture(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def setUp(self):
        if not h.LAUNCHER:
            self.skipTest("ORVA_LANDLOCK_RUN is not set")

    def commands(self):
        p = self.fixture.path
        return {
            "static binary": [p("static_prog")],
            "ls": ["ls", "-d", "started"],  # run in the fixture's directory
            "sh -c": ["sh", "-c", "echo started"],
            "#! script": [p("script.sh")],
            "#!/usr/bin/env script": [p("env_script")],
            "$ORIGIN/lib library": [p("origin_prog")],
            "library through a library": [p("chain_prog")],
            "missing library": [p("missing_prog")],
            "command not found": ["no-such-command-orva"],
            "symbolic-link chain": [p("links/first")],
        }

    def grant_sets(self):
        return {
            "none": [],
            "/usr only": ["--ro", "/usr"],
            "loader's directory missing": ["--ro", "/usr/bin", "--ro", "/bin", "--ro", self.root],
            "--exec-closure alone": ["--exec-closure"],
            "system and fixture": [*h.system_grants(), "--ro", self.root],
        }


class KernelFixture(ExecClosureFixture):
    def setUp(self):
        self.abi = h.require_landlock(self)


class CheckAgainstKernelTest(KernelFixture):
    def assert_document_shape(self, doc, grants):
        self.assertEqual(doc["abi"], self.abi)
        self.assertIs(doc["enforceable"], True)
        self.assertIn("execute", doc["handled"]["fs"])
        self.assertEqual(doc["missing"], sum(1 for n in doc["needs"] if n["grant"] is None))
        written = {grants[i + 1] for i, a in enumerate(grants) if a in ("--ro", "--rw")}
        for need in doc["needs"]:
            self.assertIn(need["role"], ("command", "script-interpreter", "interpreter", "library",
                                         "loader-cache"))
            loaded = need["role"] in ("library", "loader-cache")
            expected = ["read_file"] if loaded else ["execute", "read_file"]
            self.assertEqual(need["access"], expected)
            if need["grant"] not in (None, "exec-closure"):
                self.assertIn(need["grant"], written)
            if need["path"] is not None:
                self.assertEqual(need["path"], os.path.realpath(need["path"]))

    def assert_each_missing_need_is_needed(self, doc, grants, command):
        """Granting every need without a grant but one still stops the run; granting
        them all starts it, unless a piece was found nowhere."""
        missing = [n for n in doc["needs"] if n["grant"] is None]
        paths = [n["path"] for n in missing if n["path"] is not None]
        for need in missing:
            if need["path"] is None:
                continue
            others = [a for p in paths if p != need["path"] for a in ("--ro", p)]
            with self.subTest(without=need["path"]):
                self.assertFalse(started(run(*grants, *others, "--", *command, cwd=self.root)),
                                 f"starts without {need['path']}")
        everything = [a for p in paths for a in ("--ro", p)]
        unresolved = [n for n in doc["needs"] if n["path"] is None or "error" in n]
        real = run(*grants, *everything, "--", *command, cwd=self.root)
        self.assertEqual(started(real), not unresolved, real)
        for need in unresolved:
            if need["role"] == "library":
                self.assertIn(need["name"].encode(), real.stderr)

    def test_check_agrees_with_the_real_run(self):
        for label, command in self.commands().items():
            for grant_label, grants in self.grant_sets().items():
                with self.subTest(command=label, grants=grant_label):
                    report = check(*grants, "--", *command, cwd=self.root)
                    self.assertIn(report.status, (0, 1), report)
                    self.assertEqual(report.stderr, b"")
                    doc = report.document()
                    self.assert_document_shape(doc, grants)
                    real = run(*grants, "--", *command, cwd=self.root)
                    self.assertEqual(report.status == 0, started(real),
                                     f"check {doc} but the real run gave {real}")
                    if report.status == 1:
                        self.assert_each_missing_need_is_needed(doc, grants, command)

    def test_run_path_tokens_as_the_loader_expands_them(self):
        # The library stands in every directory that $LIB or $PLATFORM may name, or in
        # each glibc-hwcaps subdirectory; ldd says which the loader takes, and
        # --exec-closure alone must start the program.
        p = self.fixture.path
        candidates = {"$LIB": ["lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu", "lib64", "lib"],
                      "$PLATFORM": ["haswell", "xeon_phi", "x86_64", "aarch64", "i686"]}
        cases = {"${ORIGIN}": ("${ORIGIN}/tok", ["tok"]),
                 "$LIB": ("$ORIGIN/tok/$LIB", [f"tok/{d}" for d in candidates["$LIB"]]),
                 "$PLATFORM": ("$ORIGIN/tok/${PLATFORM}",
                               [f"tok/{d}" for d in candidates["$PLATFORM"]]),
                 "glibc-hwcaps": ("$ORIGIN/tok", ["tok"] + [f"tok/glibc-hwcaps/x86-64-v{n}"
                                                            for n in (2, 3, 4)])}
        for label, (run_path, dirs) in cases.items():
            with self.subTest(label), tempfile.TemporaryDirectory(dir=self.root) as d:
                for sub in dirs:
                    os.makedirs(os.path.join(d, sub), exist_ok=True)
                    gcc("-shared", "-fPIC", "-o", os.path.join(d, sub, "libtok.so"),
                        p("origin.c"), "-Wl,-soname,libtok.so")
                prog = os.path.join(d, "prog")
                gcc("-o", prog, p("uses_origin.c"), "-L", os.path.join(d, dirs[0]), "-ltok",
                    "-Wl,-rpath," + run_path)
                out = subprocess.run(["ldd", prog], capture_output=True, text=True).stdout
                line = next(l for l in out.splitlines() if "libtok.so" in l)
                expected = os.path.realpath(line.split("=>")[1].split("(")[0].strip())
                doc = check("--exec-closure", "--", prog).document()
                self.assertIn(expected, [n["path"] for n in doc["needs"]])
                self.assertTrue(started(run("--exec-closure", "--", prog)))

    def test_kernels_that_cannot_enforce(self):
        # An older kernel, as the version query answers it: the document still comes,
        # with the ABI found, nothing handled, and exit status 1.
        cases = [(1, [], False), (2, [], False), (3, ["--tcp-connect", "443"], False),
                 (5, ["--scope", "signal"], False), (6, ["--scope", "signal"], True)]
        for abi, options, enforceable in cases:
            with self.subTest(abi=abi, options=options), h.ForcedAbi(abi) as forced:
                report = h.run_launcher("--check", *options, "--ro", "/usr", "--", "sh", "-c",
                                        "true", env={"PATH": PATH}, prepare=forced.prepare,
                                        started=forced.started)
                self.assertEqual(forced.answered, 1)
                doc = report.document()
                self.assertEqual((doc["abi"], doc["enforceable"]), (abi, enforceable))
                self.assertEqual(report.status, 0 if enforceable else 1)
                if enforceable:
                    self.assertEqual(doc["handled"]["scope"], ["signal"])
                    self.assertEqual(len(doc["handled"]["fs"]), 16)
                else:
                    self.assertEqual(doc["handled"], {"fs": [], "net": [], "scope": []})

    def test_libraries_of_another_kind_are_passed_over(self):
        # An AArch64 build of the library first on the run path: the loader passes
        # over a file of another machine and takes the next one, and so must the
        # closure.
        cross = shutil.which("aarch64-linux-gnu-gcc")
        if cross is None:
            self.skipTest("no AArch64 cross compiler here")
        p = self.fixture.path
        with tempfile.TemporaryDirectory(dir=self.root) as d:
            foreign, native = os.path.join(d, "foreign"), os.path.join(d, "native")
            os.mkdir(foreign)
            os.mkdir(native)
            subprocess.run([cross, "-shared", "-fPIC", "-o", os.path.join(foreign, "libtok.so"),
                            p("origin.c")], check=True, capture_output=True)
            gcc("-shared", "-fPIC", "-o", os.path.join(native, "libtok.so"), p("origin.c"))
            prog = os.path.join(d, "prog")
            gcc("-o", prog, p("uses_origin.c"), "-L", native, "-ltok",
                f"-Wl,-rpath,{foreign}:{native}")
            doc = check("--exec-closure", "--", prog).document()
            paths = [n["path"] for n in doc["needs"]]
            self.assertIn(os.path.join(native, "libtok.so"), paths)
            self.assertNotIn(os.path.join(foreign, "libtok.so"), paths)
            self.assertTrue(started(run("--exec-closure", "--", prog)))

    def test_grants_compare_by_device_and_inode(self):
        # A grant through a symbolic link to the fixture covers what lies beneath the
        # fixture; a grant of a sibling whose name is a prefix does not.
        p = self.fixture.path
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "alias")
            os.symlink(self.root, link)
            sibling = self.root + "-sibling"
            os.mkdir(sibling)
            self.addCleanup(os.rmdir, sibling)
            doc = check("--ro", link, "--ro", sibling, "--", p("static_prog")).document()
            self.assertEqual([n["grant"] for n in doc["needs"]], [link])
            prefix = os.path.join(self.root, "lib")
            doc = check("--ro", prefix + "/inner", "--", p("static_prog")).document()
            self.assertEqual([n["grant"] for n in doc["needs"]], [None])

    def test_grants_through_bind_mounts(self):
        # The same directory mounted at a second place, in a mount namespace of its
        # own: a grant of either place covers a program reached through the other,
        # for the check and for the kernel alike.
        unshare = shutil.which("unshare")
        if unshare is None or subprocess.run([unshare, "-rm", "true"],
                                             capture_output=True).returncode != 0:
            self.skipTest("no mount namespace can be made here (unshare -rm)")
        with tempfile.TemporaryDirectory() as d:
            source, target = os.path.join(d, "source"), os.path.join(d, "target")
            os.mkdir(source)
            os.mkdir(target)
            shutil.copy(self.fixture.path("static_prog"), source)
            for granted, reached in ((target, source), (source, target)):
                with self.subTest(granted=granted):
                    prog = os.path.join(reached, "static_prog")
                    script = ('mount --bind "$1" "$2" && "$3" --check --ro "$4" -- "$5" && '
                              '"$3" --ro "$4" -- "$5"')
                    out = subprocess.run([unshare, "-rm", "sh", "-c", script, "sh", source,
                                          target, h.LAUNCHER, granted, prog],
                                         capture_output=True, check=True).stdout
                    document, rest = out.split(b"\n", 1)
                    needs = json.loads(document)["needs"]
                    self.assertEqual([(n["path"], n["grant"]) for n in needs], [(prog, granted)])
                    self.assertEqual(rest, MARKER + b"\n")

    def test_path_search_passes_over_what_the_grants_refuse(self):
        # Two programs of the same name on PATH: the first outside the grants, so the
        # launch's search goes on to the second, and so does the check.
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            for d in (a, b):
                shutil.copy(self.fixture.path("static_prog"), os.path.join(d, "prog"))
            env = {"PATH": f"{a}:{b}"}
            report = h.run_launcher("--check", "--ro", b, "--", "prog", env=env)
            self.assertEqual(report.status, 0, report)
            self.assertEqual(report.document()["command"], os.path.join(b, "prog"))
            real = h.run_launcher("--ro", b, "--", "prog", env=env)
            self.assertTrue(started(real), real)


class InterpreterLineTest(KernelFixture):
    """#! lines as the kernel reads them, and how deep it follows them."""

    def test_interpreter_lines(self):
        cases = {
            "blanks around the name": "#!  \t/bin/sh \t\necho started\n",
            "an argument": "#!/bin/sh -e\necho started\n",
            "no interpreter": "#!\necho started\n",
            "blanks only": "#!   \necho started\n",
            "missing interpreter": "#!/nonexistent/orva/sh\necho started\n",
            "no #! line": "echo started\n",
            "env with -S": "#!/usr/bin/env -S sh -e\necho started\n",
            "env finds nothing": "#!/usr/bin/env no-such-orva-interpreter\necho started\n",
            "long line without a newline": "#!/bin/sh" + " " * 300 + "\necho started\n",
            "name cut by the kernel": "#!/" + "a" * 300 + "\necho started\n",
            "interpreter is a directory": "#!/usr\necho started\n",
        }
        grants = [*h.system_grants(), "--ro", self.root]
        with tempfile.TemporaryDirectory(dir=self.root) as d:
            for label, text in cases.items():
                with self.subTest(label):
                    script = os.path.join(d, label.replace(" ", "_").replace("#!", "x"))
                    with open(script, "w") as f:
                        f.write(text)
                    os.chmod(script, 0o755)
                    report = check(*grants, "--", script)
                    real = run(*grants, "--", script)
                    self.assertEqual(report.status == 0, started(real), (report, real))

    def test_depth_of_script_interpreters(self):
        # Scripts whose interpreter is the next script: the kernel follows five.
        grants = [*h.system_grants(), "--ro", self.root]
        with tempfile.TemporaryDirectory(dir=self.root) as d:
            previous = "/bin/sh"
            for depth in range(1, 8):
                script = os.path.join(d, f"level{depth}")
                with open(script, "w") as f:
                    f.write(f"#!{previous}\necho started\n")
                os.chmod(script, 0o755)
                previous = script
                with self.subTest(depth=depth):
                    report = check(*grants, "--", script)
                    real = run(*grants, "--", script)
                    self.assertEqual(report.status == 0, started(real), (report, real))


class ExecClosureLaunchTest(KernelFixture):
    def test_exec_closure_reads_nothing_else(self):
        # With --exec-closure and a read-write grant of one directory, the command
        # runs and may open its own files, and nothing else: not a file beside them,
        # not their directory's listing (a glob that lists nothing stays as written).
        script = ('echo started > out; true < /usr/bin/sh && echo own; true < /usr/bin/env && '
                  'echo beside; true < /etc/passwd && echo passwd; echo /usr/bin/*')
        with tempfile.TemporaryDirectory() as d:
            real = run("--exec-closure", "--rw", d, "--", "sh", "-c", script, cwd=d)
            self.assertEqual(real.stdout, b"own\n/usr/bin/*\n", real)
            self.assertEqual(real.stderr.count(b"Permission denied"), 2, real)
            with open(os.path.join(d, "out"), "rb") as f:
                self.assertEqual(f.read(), b"started\n")


class ClosureResolutionTest(ExecClosureFixture):
    """What the closure holds and its errors: no sandbox is needed, so these run
    under the emulator too, where an AArch64 launcher resolves the host's programs
    for their own kind."""

    def test_closure_pieces(self):
        p = self.fixture.path
        doc = check("--", p("chain_prog")).document()
        pieces = {(n["role"], os.path.basename(n["path"] or n["name"])) for n in doc["needs"]}
        self.assertLessEqual({("command", "chain_prog"), ("library", "libouter.so"),
                              ("library", "libinner.so")}, pieces)
        self.assertEqual(doc["command"], p("chain_prog"))
        doc = check("--", p("links/first")).document()
        self.assertEqual(doc["command"], p("origin_prog"))
        self.assertIn(p("lib/liborigin.so"), [n["path"] for n in doc["needs"]])
        doc = check("--", p("missing_prog")).document()
        gone = [n for n in doc["needs"] if n["name"] == "libgone.so"]
        self.assertEqual([(n["path"], n["grant"], n["error"], n["needed_by"]) for n in gone],
                         [(None, None, "not found", p("missing_prog"))])
        doc = check("--", p("chain_prog")).document()
        inner = [n["needed_by"] for n in doc["needs"] if n["name"] == "libinner.so"]
        self.assertEqual(inner, [p("lib/libouter.so")])
        doc = check("--", p("env_script")).document()
        roles = [(n["role"], os.path.basename(n["name"])) for n in doc["needs"]]
        self.assertIn(("script-interpreter", "env"), roles)
        self.assertIn(("script-interpreter", "sh"), roles)

    def test_paths_are_json_strings(self):
        # Quotes, backslashes and control bytes are escaped; a byte that is not UTF-8
        # becomes U+FFFD, so that the line stays one valid JSON document.
        name = b'q"b\\s\x01\xff\xc3\xa9'
        with tempfile.TemporaryDirectory(dir=self.root) as d:
            directory = os.path.join(os.fsencode(d), name)
            os.mkdir(directory)
            prog = os.path.join(directory, b"prog")
            shutil.copy(self.fixture.path("static_prog"), prog)
            report = h.run_launcher("--check", "--", os.fsdecode(prog), env={"PATH": PATH})
            doc = report.document()
            self.assertEqual(doc["command"], d + '/q"b\\s\x01\ufffd\u00e9/prog')

    def test_unresolvable_closure_runs_nothing(self):
        p = self.fixture.path
        cases = {
            "missing library": ([p("missing_prog")],
                                b"cannot resolve exec closure: libgone.so: not found"),
            "command not found": (["no-such-command-orva"],
                                  b"cannot resolve exec closure: no-such-command-orva: not found"),
        }
        for label, (command, text) in cases.items():
            with self.subTest(label):
                real = run("--exec-closure", "--", *command)
                self.assertEqual((real.status, real.stderr, real.stdout),
                                 (125, h.PREFIX + text + b"\n", b""))

    def test_closure_bound_is_a_clear_error(self):
        # 257 libraries: more than a file's bound, reported, never cut short.
        with tempfile.TemporaryDirectory(dir=self.root) as d:
            gcc("-shared", "-fPIC", "-o", os.path.join(d, "libn0.so"),
                self.fixture.path("origin.c"))
            for i in range(1, 257):
                os.link(os.path.join(d, "libn0.so"), os.path.join(d, f"libn{i}.so"))
            prog = os.path.join(d, "many")
            gcc("-o", prog, self.fixture.path("main.c"), "-L", d, "-Wl,--no-as-needed",
                *[f"-l:libn{i}.so" for i in range(257)], f"-Wl,-rpath,{d}")
            for args in (["--check"], ["--exec-closure"]):
                with self.subTest(args=args):
                    real = run(*args, "--", prog)
                    self.assertEqual((real.status, real.stdout), (125, b""))
                    self.assertRegex(real.stderr, rb"^orva-landlock-run: cannot resolve exec "
                                                  rb"closure: .*many: .*bounds\n$")


    def test_libraries_as_ldd_finds_them(self):
        # ldd asks the dynamic loader itself which files it would load.
        for name in ("ls", "sh", "python3", "perl", "gcc", "cmake", "git"):
            program = shutil.which(name, path=PATH)
            if program is None:
                continue
            with self.subTest(name):
                out = subprocess.run(["ldd", program], capture_output=True, text=True,
                                     check=True).stdout
                expected = set()
                for line in out.splitlines():
                    if "=>" in line and "(" in line:
                        path = line.split("=>")[1].split("(")[0].strip()
                        expected.add(os.path.realpath(path))
                doc = check("--exec-closure", "--", program).document()
                found = {n["path"] for n in doc["needs"] if n["role"] == "library"}
                self.assertEqual(found, expected)


@unittest.skipUnless(h.EMULATOR, "runs the cross-built launcher under its emulator")
class CheckUnderEmulationTest(unittest.TestCase):
    def test_check_reports_no_landlock(self):
        report = h.run_launcher("--check", "--ro", "/usr", "--", "sh", "-c", "true")
        self.assertEqual((report.status, report.stderr), (1, b""))
        doc = report.document()
        self.assertEqual((doc["abi"], doc["enforceable"]), (0, False))
        self.assertEqual(doc["handled"], {"fs": [], "net": [], "scope": []})
        self.assertTrue(doc["command"].endswith("sh") or "dash" in doc["command"])


if __name__ == "__main__":
    unittest.main()
