"""The scanner of a cross build against the native one: the same documents, byte for
byte, with the same statuses, on the bundled example chats and on a realistic corpus
of a few hundred sessions (non-ASCII prose, \\u escapes, code, JSON inside strings,
large files, title sidecars)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from orva_test_support import SOURCE_DIR, program_command
from scanner_harness import SCANNER

NATIVE_SCANNER = os.environ.get("ORVA_NATIVE_SESSION_SCAN", "")
CORPUS_FILES = 300

# (subcommand, options after the directory); CURSOR stands for the modification time
# of the fifth newest file, so that a page after the cursor is not empty.
CURSOR = object()
COMMANDS = [
    ("scan-catalog", []),
    ("scan-catalog", ["--max-files", "50"]),
    ("scan-catalog", ["--threads", "1", "--max-files", "7", "--cursor-mtime", CURSOR]),
    ("scan-project-ids", []),
]


def setUpModule():
    global WORK
    if not (SCANNER and NATIVE_SCANNER):
        raise unittest.SkipTest("ORVA_SESSION_SCAN and ORVA_NATIVE_SESSION_SCAN are not set")
    if not os.path.exists(NATIVE_SCANNER):
        if os.environ.get("CI") == "true":
            raise AssertionError(f"the native scanner {NATIVE_SCANNER} is not built")
        raise unittest.SkipTest(f"the native scanner {NATIVE_SCANNER} is not built")
    WORK = tempfile.mkdtemp(prefix="orva-cross-documents-")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "bench", "chat_corpus.py"), "dir",
                    WORK, "--files", str(CORPUS_FILES)], check=True, capture_output=True)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def outcome(command):
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return run.returncode, run.stdout, run.stderr


class SameDocuments(unittest.TestCase):
    def test_cross_built_scanner_prints_the_native_documents(self):
        directories = {"examples": os.path.join(SOURCE_DIR, "examples", "chats"),
                       "realistic corpus": os.path.join(WORK, "chats")}
        for name, directory in directories.items():
            catalog = json.loads(outcome([NATIVE_SCANNER, "scan-catalog", directory])[1])
            cursor = repr(catalog["entries"][4]["mtimeMs"])
            for subcommand, options in COMMANDS:
                options = [cursor if option is CURSOR else option for option in options]
                args = [subcommand, directory, *options]
                with self.subTest(directory=name, args=[subcommand, *options]):
                    native = outcome([NATIVE_SCANNER, *args])
                    cross = outcome(program_command(SCANNER, *args))
                    self.assertEqual(native[0], 0, native[2])
                    self.assertTrue(json.loads(native[1])["entries"])
                    self.assertEqual(cross, native)


if __name__ == "__main__":
    unittest.main()
