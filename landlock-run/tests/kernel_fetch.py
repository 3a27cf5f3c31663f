"""Fetches what the guests of the kernel tests boot, for one Debian architecture, into
a directory of the build tree: the newest cloud kernel of each series in
kernel_matrix.SERIES and busybox-static. The packages come from the machine's own
Debian sources through a package index of this directory's own (apt-get update and
download with private state), so that nothing is installed and the machine's apt
configuration is left as it is, whatever its architectures. Only the kernel image,
its configuration and the busybox program are unpacked, and the package files
deleted.

A finished fetch writes manifest.json last; a later run that finds it, and every
file it names, does nothing. Network steps are retried."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

import kernel_matrix

ATTEMPTS = 3


def apt_options(state):
    # APT::Sandbox::User: as root, apt would otherwise download as the _apt user,
    # which cannot enter a build tree under a 0700 directory.
    options = {
        "Dir::State::Lists": os.path.join(state, "lists"),
        "Dir::Cache": os.path.join(state, "cache"),
        "Dir::State::extended_states": os.path.join(state, "extended_states"),
        "Acquire::Languages": "none",
        "APT::Sandbox::User": "root" if os.geteuid() == 0 else "",
    }
    return [arg for key, value in options.items() if value for arg in ("-o", f"{key}={value}")]


def run(command, cwd=None, attempts=1):
    """Runs command, retrying up to attempts times; returns its standard output."""
    for attempt in range(1, attempts + 1):
        result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout
        print(f"kernel_fetch: {' '.join(command)} failed (attempt {attempt} of {attempts}):\n"
              f"{result.stdout}{result.stderr}", file=sys.stderr)
        if attempt < attempts:
            time.sleep(5 * attempt)
    raise SystemExit(f"kernel_fetch: giving up on {command[0]}")


def unpack(deb, members, dest):
    """Unpacks the members (tar patterns) of the package file deb into dest."""
    os.makedirs(dest, exist_ok=True)
    tar = subprocess.Popen(["tar", "-x", "-C", dest, "--wildcards", *members],
                           stdin=subprocess.PIPE)
    subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=tar.stdin, check=True)
    tar.stdin.close()
    if tar.wait() != 0:
        raise SystemExit(f"kernel_fetch: cannot unpack {members} from {deb}")


def only_file(directory, prefix):
    names = [name for name in os.listdir(directory) if name.startswith(prefix)]
    if len(names) != 1:
        raise SystemExit(f"kernel_fetch: expected one {prefix}* in {directory}, found {names}")
    return os.path.join(directory, names[0])


def cached_manifest(path):
    try:
        with open(path) as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        return None
    paths = [manifest.get("busybox")]
    paths += [p for kernel in manifest.get("kernels", {}).values()
              for p in (kernel.get("image"), kernel.get("config"))]
    if all(isinstance(p, str) and os.path.isfile(p) for p in paths):
        return manifest
    return None


def fetch(arch, dest):
    state = os.path.join(dest, "apt")
    for sub in ("lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    apt = apt_options(state) + ["-o", f"APT::Architecture={arch}",
                                "-o", f"APT::Architectures::={arch}"]
    run(["apt-get", "-q", *apt, "update"], attempts=ATTEMPTS)
    names = run(["apt-cache", *apt, "pkgnames", "linux-image-"]).split()

    packages = {}
    for series in kernel_matrix.SERIES:
        name = kernel_matrix.package_name(series, arch, names)
        if name is None:
            raise SystemExit(f"kernel_fetch: the package index offers no {series.name} "
                             f"cloud kernel for {arch}")
        packages[series.name] = name
    debs = os.path.join(dest, "debs")
    os.makedirs(debs, exist_ok=True)
    run(["apt-get", "-q", *apt, "download", *packages.values(), "busybox-static"],
        cwd=debs, attempts=ATTEMPTS)

    manifest = {"arch": arch, "kernels": {}}
    for series, package in packages.items():
        deb = only_file(debs, package + "_")
        target = os.path.join(dest, series)
        unpack(deb, ["./boot/vmlinuz-*", "./boot/config-*"], target)
        boot = os.path.join(target, "boot")
        manifest["kernels"][series] = {"package": package,
                                       "image": only_file(boot, "vmlinuz-"),
                                       "config": only_file(boot, "config-")}
    unpack(only_file(debs, "busybox-static_"), ["./bin/busybox"], os.path.join(dest, "busybox"))
    manifest["busybox"] = os.path.join(dest, "busybox", "bin", "busybox")
    shutil.rmtree(debs)  # everything needed is unpacked
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--arch", required=True, help="Debian architecture: amd64, arm64")
    parser.add_argument("--dest", required=True, help="directory of the fetched files")
    args = parser.parse_args()
    dest = os.path.abspath(args.dest)
    manifest_path = os.path.join(dest, "manifest.json")
    manifest = cached_manifest(manifest_path)
    if manifest is None:
        manifest = fetch(args.arch, dest)
        with open(manifest_path + ".tmp", "w") as f:
            json.dump(manifest, f, indent=1)
        os.replace(manifest_path + ".tmp", manifest_path)
    for series, kernel in manifest["kernels"].items():
        print(f"kernel {series}: {kernel['package']}")
    print(f"busybox: {manifest['busybox']}")


if __name__ == "__main__":
    main()
