#!/usr/bin/env python3
"""Bytes an update downloads from its parts against the full archive, and publish time against
tar -czf, for the Hello bundle (a jlink runtime): versions 1.0 to 1.3, one jar changed in each (an
entry added to a copy of the jar), published in turn, 1.3 with deltas from the three before; then
1.4 with another module set and 1.5 with a runtime from another JDK. The bytes of each plan are
computed from two manifests the way the installer plans (each file present copied, else the
smallest delta from a present file, else its compressed content), plus the manifest itself;
install_parts_e2e checks that installs download exactly what their plan names.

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
    parser.add_argument("--other-jdk", default="/usr/lib/jvm/temurin-25-jdk-amd64",
                        help="a second JDK for the row of a runtime from another JDK (skipped when missing)")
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

        def bundle(version, jar_path, *extra):
            out = os.path.join(work, version, "Hello.app")
            run([pack, "bundle", "--out", out, "--name", "Hello", "--main-class", "bench.Hello", "--jar", jar_path,
                 "--version", version, "--revision", "0", "--identifier", "org.example.benchhello",
                 "--feed-url", "https://updates.example.org/hello/appcast.xml", "--public-key", key + ".pub",
                 *extra])
            return out

        def jar_version(index):
            path = os.path.join(work, f"hello-{index}.jar")
            shutil.copy(jar, path)
            with zipfile.ZipFile(path, "a") as f:
                for k in range(index):
                    f.writestr(f"bench/Changed{k}.txt", f"entry {k} of version {index}\n")
            return path

        def publish(bundle_path):
            load = os.getloadavg()[0]
            started = time.monotonic()
            out = run([pack, "publish", "--bundle", bundle_path, "--site", site, "--key", key]).stdout
            return time.monotonic() - started, load, out

        def newest_manifests():
            with open(os.path.join(site, "appcast.xml")) as f:
                feed = f.read()
            return re.findall(r'<tavrel:manifest [^>]*length="(\d+)" sha256="([0-9a-f]{64})"', feed)

        # 1.0 to 1.3, one jar changed in each (jlink runtime of the same JDK, same modules).
        bundles = [bundle(f"1.{i}", jar_version(i)) for i in range(4)]
        for b in bundles[:3]:
            publish(b)
        publish_seconds, load, out = publish(bundles[3])
        started = time.monotonic()
        run(["tar", "-czf", os.path.join(work, "plain.tar.gz"), "-C", bundles[3], "Contents"])
        tar_seconds = time.monotonic() - started
        print(out, end="")
        references = newest_manifests()  # newest first
        archive = os.path.getsize(os.path.join(site, "Hello-1.3.0.tar.gz"))
        target = manifest(site, references[0][1])
        print(f"full archive of 1.3: {archive} bytes")
        for index in range(3):
            installed = manifest(site, references[3 - index][1])
            parts = plan_bytes(installed, target) + int(references[0][0])
            print(f"  one jar changed, from 1.{index} to 1.3: {parts} bytes with the manifest, "
                  f"ratio {parts / archive:.4f} (goal: at most 0.01)")
        print(f"publish of 1.3 with deltas from 3 earlier versions: {publish_seconds:.2f} s; tar -czf of the "
              f"bundle: {tar_seconds:.2f} s; ratio {publish_seconds / tar_seconds:.2f} (goal: at most 2; one "
              f"run, load average {load:.1f} at the start on {os.cpu_count()} CPUs)")

        # The runtime changed: another module set, and (when at hand) a runtime from another JDK.
        cases = [("1.4", "another module set (--add-modules java.sql,java.net.http)",
                  ["--add-modules", "java.sql,java.net.http"])]
        if os.path.isdir(options.other_jdk):
            cases.append(("1.5", f"a runtime from {options.other_jdk}", ["--runtime", options.other_jdk]))
        for version, what, extra in cases:
            before = manifest(site, newest_manifests()[0][1])
            publish(bundle(version, jar_version(3), *extra))
            references = newest_manifests()
            archive = os.path.getsize(os.path.join(site, f"Hello-{version}.0.tar.gz"))
            parts = plan_bytes(before, manifest(site, references[0][1])) + int(references[0][0])
            print(f"  runtime changed, {what}: {parts} bytes of {archive}, ratio {parts / archive:.4f} "
                  f"(goal: at most 0.40)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
