#!/usr/bin/env python3
"""Bytes an update downloads from its parts against the full archive, and publish time against
tar -czf, for the Hello bundle (a jlink runtime): version 1.0 packed and published, then 1.1 with
one jar changed (a class added to a copy of the jar), published with deltas from 1.0. The plan's
bytes are computed from the two manifests the way the installer plans (each file present copied,
else the smallest delta from a present file, else its compressed content), plus the manifest
itself; install_parts_e2e checks that installs download exactly what their plan names.

    python3 bench/parts.py [--build-dir build]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed:\n{result.stdout}{result.stderr}")
    return result


def manifest(site, digest):
    files = {}
    last = None
    with open(os.path.join(site, "manifests", digest + ".txt")) as f:
        for line in f.read().split("\n")[1:-1]:
            fields = line.split(" ")
            if fields[0] == "f":
                last = fields[5]
                files[last] = (fields[3], int(fields[4]), [])
            elif fields[0] == "p":
                files[last][2].append((fields[1], int(fields[2])))
    return files


def plan_bytes(installed, offered):
    present = {digest for digest, _, _ in installed.values()}
    total = 0
    made = set()
    for digest, blob, deltas in offered.values():
        if digest in present or digest in made:
            continue
        made.add(digest)
        total += min([blob] + [size for source, size in deltas if source in present])
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    pack = os.path.join(build, "bin", "tavrel-pack")
    jar = os.path.join(build, "bench", "hello.jar")
    work = tempfile.mkdtemp(prefix="tavrel-bench-parts-")
    try:
        key = os.path.join(work, "update.key")
        run([pack, "generate-key", "--out", key])
        site = os.path.join(work, "site")
        os.mkdir(site)
        old = os.path.join(work, "1.0", "Hello.app")
        run([pack, "bundle", "--out", old, "--name", "Hello", "--main-class", "bench.Hello", "--jar", jar,
             "--version", "1.0", "--revision", "0", "--identifier", "org.example.benchhello",
             "--feed-url", "https://updates.example.org/hello/appcast.xml", "--public-key", key + ".pub"])
        changed_jar = os.path.join(work, "hello.jar")
        shutil.copy(jar, changed_jar)
        with zipfile.ZipFile(changed_jar, "a") as f:
            f.writestr("bench/Changed.txt", "one more entry\n")
        new = os.path.join(work, "1.1", "Hello.app")
        run([pack, "bundle", "--out", new, "--name", "Hello", "--main-class", "bench.Hello", "--jar", changed_jar,
             "--version", "1.1", "--revision", "0", "--identifier", "org.example.benchhello",
             "--feed-url", "https://updates.example.org/hello/appcast.xml", "--public-key", key + ".pub"])
        run([pack, "publish", "--bundle", old, "--site", site, "--key", key])
        load = os.getloadavg()[0]
        started = time.monotonic()
        published = run([pack, "publish", "--bundle", new, "--site", site, "--key", key])
        publish_seconds = time.monotonic() - started
        started = time.monotonic()
        run(["tar", "-czf", os.path.join(work, "plain.tar.gz"), "-C", new, "Contents"])
        tar_seconds = time.monotonic() - started
        with open(os.path.join(site, "appcast.xml")) as f:
            feed = f.read()
        digests = re.findall(r'<tavrel:manifest [^>]*length="(\d+)" sha256="([0-9a-f]{64})"', feed)
        archive = os.path.getsize(os.path.join(site, "Hello-1.1.0.tar.gz"))
        parts = plan_bytes(manifest(site, digests[1][1]), manifest(site, digests[0][1])) + int(digests[0][0])
        print(published.stdout, end="")
        print(f"one jar changed in Hello: parts {parts} bytes (manifest included), full archive {archive} "
              f"bytes: ratio {parts / archive:.4f} (goal: at most 0.01)")
        print(f"publish of 1.1 with deltas from 1.0: {publish_seconds:.2f} s; tar -czf of the bundle: "
              f"{tar_seconds:.2f} s; ratio {publish_seconds / tar_seconds:.2f} (goal: at most 2; one run, "
              f"load average {load:.1f} on {os.cpu_count()} CPUs)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
