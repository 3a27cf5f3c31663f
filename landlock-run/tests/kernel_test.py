"""Boots one kernel of kernel_matrix.KERNELS under qemu-system (TCG) from an initramfs
holding busybox and the static launcher, lets its init script run the launcher
cases, and compares the lines on the serial console with the expected ones. A
guest that does not boot, or a console without the end marker in time, fails the
test with the console log.

Environment: ORVA_LANDLOCK_RUN (the launcher built for the guest's architecture),
ORVA_GUEST_FILES (the directory that kernel_fetch.py filled), ORVA_QEMU_SYSTEM and
ORVA_CPIO (empty when missing: the test then skips, exit status 77)."""

import argparse
import difflib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

import kernel_matrix
from orva_test_support import is_statically_linked

SKIPPED = 77
BOOT_TIMEOUT = 150  # seconds until the end marker; a guest takes 5 to 20 here

# Per Debian architecture: the qemu-system machine options and the serial console.
MACHINES = {
    "amd64": (["-accel", "tcg", "-cpu", "max"], "ttyS0"),
    "arm64": (["-accel", "tcg", "-M", "virt", "-cpu", "cortex-a57"], "ttyAMA0"),
}


def lsm_without_landlock(config_path):
    """The kernel's default list of security modules (CONFIG_LSM) minus landlock."""
    with open(config_path) as f:
        match = re.search(r'^CONFIG_LSM="([^"]*)"$', f.read(), re.M)
    if match is None:
        raise SystemExit(f"{config_path}: no CONFIG_LSM")
    return ",".join(m for m in match.group(1).split(",") if m != "landlock")


def build_initramfs(workdir, busybox, launcher, script, cpio):
    """A newc cpio archive of /init (script), /bin/busybox and the launcher."""
    root = os.path.join(workdir, "root")
    for sub in ("bin", "proc", "dev", "tmp"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(launcher, os.path.join(root, kernel_matrix.LAUNCHER_PATH.lstrip("/")))
    with open(os.path.join(root, "init"), "w") as f:
        f.write(script)
    os.chmod(os.path.join(root, "init"), 0o755)
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    archive = os.path.join(workdir, "initramfs.cpio")
    with open(archive, "wb") as out:
        subprocess.run([cpio, "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                       input=names, stdout=out, check=True)
    return archive


def boot(qemu, arch, image, initramfs, append):
    """Runs the guest until its console shows the end marker, the guest ends, or
    BOOT_TIMEOUT passes; returns the console text, the seconds taken, and qemu's exit
    status when the guest ended by itself before the marker (None otherwise)."""
    machine, console = MACHINES[arch]
    command = [qemu, *machine, "-m", "256", "-smp", "1", "-nodefaults", "-no-reboot",
               "-display", "none", "-serial", "stdio", "-kernel", image, "-initrd", initramfs,
               "-append", f"console={console} panic=-1 quiet {append}".strip()]
    start = time.monotonic()
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    console_bytes = bytearray()
    ended_by_itself = None
    try:
        while time.monotonic() - start < BOOT_TIMEOUT:
            ready, _, _ = select.select([guest.stdout], [], [], 1.0)
            if not ready:
                continue
            chunk = os.read(guest.stdout.fileno(), 65536)
            if not chunk:
                ended_by_itself = guest.wait()
                break
            console_bytes += chunk
            if kernel_matrix.END.encode() in console_bytes:
                break
    finally:
        guest.kill()
        guest.wait()
        guest.stdout.close()
    return console_bytes.decode(errors="replace"), time.monotonic() - start, ended_by_itself


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kernel", choices=sorted(kernel_matrix.KERNELS))
    args = parser.parse_args()
    kernel = kernel_matrix.KERNELS[args.kernel]

    qemu = os.environ.get("ORVA_QEMU_SYSTEM", "")
    cpio = os.environ.get("ORVA_CPIO", "")
    if not qemu or not cpio:
        print("skipped: qemu-system or cpio is not installed (scripts/bootstrap installs them)")
        return SKIPPED
    launcher = os.environ["ORVA_LANDLOCK_RUN"]
    if not is_statically_linked(launcher):
        print(f"FAIL: {launcher} is not statically linked; the guest has no shared libraries")
        return 1
    with open(os.path.join(os.environ["ORVA_GUEST_FILES"], "manifest.json")) as f:
        manifest = json.load(f)
    arch = manifest["arch"]
    fetched = manifest["kernels"][kernel.series]
    append = f"lsm={lsm_without_landlock(fetched['config'])}" if kernel.landlock_off else ""

    with tempfile.TemporaryDirectory(prefix="orva-kernel-") as workdir:
        initramfs = build_initramfs(workdir, manifest["busybox"], launcher,
                                    kernel_matrix.guest_script(kernel), cpio)
        console, seconds, exit_status = boot(qemu, arch, fetched["image"], initramfs, append)

    print(f"{fetched['package']} ({arch}) {append}: console after {seconds:.1f} s")
    lines, ended = kernel_matrix.console_lines(console)
    expected = kernel_matrix.expected_lines(kernel)
    if ended and lines == expected:
        print(f"ok: {len(kernel_matrix.cases_for(kernel))} cases")
        return 0
    print("----- console -----")
    print(console)
    print("----- expected lines (-) against the console's (+) -----")
    sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(
        expected, lines, "expected", "console", lineterm=""))
    if not ended and exit_status is not None:
        print(f"FAIL: the guest ended (qemu exit status {exit_status}) before the end marker")
    elif not ended:
        print(f"FAIL: no end marker on the console within {BOOT_TIMEOUT} s "
              "(the guest did not boot, or a case hung)")
    else:
        print("FAIL: the console lines differ from the expected ones")
    return 1


if __name__ == "__main__":
    sys.exit(main())
