#!/usr/bin/env python3
"""Bytes an update downloads from its parts against the full archive of the same version, and
publish time against tar -czf. Each row publishes bundles as consecutive versions into a site of
its own and computes, from two manifests, the bytes the installer's plan downloads (each file
present copied, else the smallest delta from a present file, else its compressed content), plus
the manifest itself; install_parts_e2e checks that installs download exactly what their plan
names. The rows:

- Hello (a jlink runtime), 1.0 to 1.3 with one jar changed in each (an entry added to a copy of
  the jar), 1.3 with deltas from the three before; each release of a row where the runtime stays
  is packed with --runtime-from the one before, as the README tells publishers; then 1.4 with another module set (two modules the default leaves out) and 1.5 with
  a runtime from another JDK (--other-jdk, when present);
- Medium with its one jar rebuilt from a source with one line changed, without and with
  --app-cds (whose class-data archive is trained again on the new jar);
- jEdit as Debian ships it (package jedit), then with one class changed and the jar rebuilt by
  `jar` with every entry's time new, as a build makes it; the same with the jar's name carrying
  its version;
- Hello and Medium on this machine's JDK, then on each --jdk-update in turn (JDK homes of other
  updates of the same feature version; see bench/README.md for taking them from Debian's
  packages without installing them).

    python3 bench/parts.py [--build-dir build] [--jdk-update HOME]...
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JDK = "/usr/lib/jvm/java-17-openjdk-amd64"
JEDIT_HOME = "/usr/share/jedit"
JEDIT_FOLDERS = ("modes", "keymaps", "macros", "properties", "startup")
ONE_JAR_GOAL = 0.01
RUNTIME_GOAL = 0.40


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


def largest_downloads(installed, offered, count=3):
    """The files whose parts weigh most in the plan from `installed` to `offered`, as text."""
    present = {digest for digest, _, _ in installed.values()}
    weights = []
    for path, (digest, blob, deltas) in offered.items():
        if digest in present:
            continue
        usable = [size for source, size in deltas if source in present]
        weights.append((min([blob] + usable), "delta" if usable and min(usable) < blob else "whole", path))
    weights.sort(reverse=True)
    return ", ".join(f"{os.path.relpath(path, 'Contents')} {size} ({how})" for size, how, path in weights[:count])


class Site:
    """One application's update site, its versions published in turn with one key."""

    def __init__(self, pack, work, name):
        self.pack = pack
        self.path = os.path.join(work, "sites", name)
        os.makedirs(self.path)
        self.key = os.path.join(work, "sites", name + ".key")
        run([pack, "generate-key", "--out", self.key])
        self.archives = {}  # version -> bytes of its full archive

    def publish(self, bundle_path, version):
        load = os.getloadavg()[0]
        started = time.monotonic()
        out = run([self.pack, "publish", "--bundle", bundle_path, "--site", self.path, "--key", self.key]).stdout
        seconds = time.monotonic() - started
        archive = re.search(r"^\s+(\S+\.tar\.gz) \((\d+) bytes\)$", out, re.MULTILINE)
        if not archive:
            sys.exit(f"publish printed no archive:\n{out}")
        self.archives[version] = int(archive.group(2))
        return seconds, load, out

    def manifests(self):
        """(manifest length, manifest digest) of each version, newest first."""
        with open(os.path.join(self.path, "appcast.xml")) as f:
            feed = f.read()
        return [(int(length), digest) for length, digest in
                re.findall(r'<tavrel:manifest [^>]*length="(\d+)" sha256="([0-9a-f]{64})"', feed)]

    def ratio_line(self, what, older, newer, version, goal, versions_back=1, heaviest=False):
        """The plan from the manifest `versions_back` before the newest against the newest
        version's archive, as one printed line."""
        references = self.manifests()
        installed = manifest(self.path, references[versions_back][1])
        offered = manifest(self.path, references[0][1])
        parts = plan_bytes(installed, offered) + references[0][0]
        archive = self.archives[version]
        verdict = "" if goal is None else \
            f" (goal: at most {goal:.2f}, {'met' if parts / archive <= goal else 'missed'})"
        line = f"  {what}, {older} -> {newer}: {parts} bytes with the manifest of {archive}, " \
               f"ratio {parts / archive:.4f}{verdict}"
        if heaviest:
            line += f"\n    heaviest: {largest_downloads(installed, offered)}"
        print(line, flush=True)


def bundle(pack, out, name, identifier, version, jars, main_class, key, *extra):
    run([pack, "bundle", "--out", out, "--name", name, "--main-class", main_class,
         *[word for jar in jars for word in ("--jar", jar)], "--version", version, "--revision", "0",
         "--identifier", identifier, "--feed-url", f"https://updates.example.org/{name}/appcast.xml",
         "--public-key", key + ".pub", *extra])
    return out


def medium_jar(work, name, edit=None):
    """Medium's jar compiled from its source, with `edit` (old, new) applied to that source."""
    source_dir = os.path.join(work, name + "-src", "bench")
    os.makedirs(source_dir)
    with open(os.path.join(SOURCE, "bench", "apps", "medium", "bench", "Medium.java")) as f:
        text = f.read()
    if edit:
        if edit[0] not in text:
            sys.exit(f"Medium.java no longer holds {edit[0]!r}; choose another line to change")
        text = text.replace(edit[0], edit[1], 1)
    source = os.path.join(source_dir, "Medium.java")
    with open(source, "w") as f:
        f.write(text)
    classes = os.path.join(work, name + "-classes")
    run([os.path.join(JDK, "bin", "javac"), "--release", "17", "-d", classes, source])
    jar = os.path.join(work, name, "medium.jar")
    os.makedirs(os.path.dirname(jar))
    run([os.path.join(JDK, "bin", "jar"), "--create", "--file", jar, "-C", classes, "."])
    return jar


def string_literal_changed(class_bytes):
    """`class_bytes` with one letter of a string literal (one holding a space, so no name of a
    class, field or method) changed in case, or None when the class has no such literal."""
    count = struct.unpack_from(">H", class_bytes, 8)[0]
    offset = 10
    utf8 = {}  # index -> (offset of the bytes, length)
    literals = []
    index = 1
    sizes = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4, 18: 4,
             19: 2, 20: 2}
    while index < count:
        tag = class_bytes[offset]
        if tag == 1:
            length = struct.unpack_from(">H", class_bytes, offset + 1)[0]
            utf8[index] = (offset + 3, length)
            offset += 3 + length
        elif tag in sizes:
            if tag == 8:
                literals.append(struct.unpack_from(">H", class_bytes, offset + 1)[0])
            offset += 1 + sizes[tag]
            index += 1 if tag in (5, 6) else 0
        else:
            return None
        index += 1
    for literal in literals:
        start, length = utf8[literal]
        text = class_bytes[start:start + length]
        if b" " in text:
            letter = next((i for i, b in enumerate(text) if chr(b).isalpha() and b < 0x80), None)
            if letter is not None:
                changed = bytearray(class_bytes)
                changed[start + letter] = ord(chr(text[letter]).swapcase())
                return bytes(changed)
    return None


def rebuilt_jar(jar, work, build, preferred_class=None):
    """`jar` unpacked and packed again by the JDK's jar tool into work/BUILD/, with every entry's
    time new, as a build makes it; with `preferred_class`, one class is changed first (a letter of
    a string literal: of that class, else of the first class that has one)."""
    tree = os.path.join(work, build + "-tree")
    with zipfile.ZipFile(jar) as f:
        f.extractall(tree)
        names = [preferred_class] + sorted(n for n in f.namelist() if n.endswith(".class"))
    for name in names if preferred_class else []:
        path = os.path.join(tree, name)
        with open(path, "rb") as f:
            changed = string_literal_changed(f.read())
        if changed:
            with open(path, "wb") as f:
                f.write(changed)
            break
    else:
        if preferred_class:
            sys.exit(f"no class of {jar} has a string literal to change")
        name = None
    now = time.time()
    for root, folders, files in os.walk(tree):
        for item in folders + files:
            os.utime(os.path.join(root, item), (now, now))
    out = os.path.join(work, build, os.path.basename(jar))
    os.makedirs(os.path.dirname(out))
    run([os.path.join(JDK, "bin", "jar"), "--create", "--file", out,
         "--manifest", os.path.join(tree, "META-INF", "MANIFEST.MF"), "-C", tree, "."])
    return out, name


def runtime_from(earlier):
    """--runtime-from the earlier release's bundle, when `earlier` (a list of none or one) names one."""
    return [word for app in earlier for word in ("--runtime-from", app)]


def hello_rows(pack, work, options):
    site = Site(pack, work, "hello")
    jar = os.path.join(options.build, "bench", "hello.jar")

    def hello(version, jar_path, *extra):
        return bundle(pack, os.path.join(work, "hello", version, "Hello.app"), "Hello", "org.example.benchhello",
                      version, [jar_path], "bench.Hello", site.key, *extra)

    def jar_version(index):
        path = os.path.join(work, f"hello-{index}.jar")
        shutil.copy(jar, path)
        with zipfile.ZipFile(path, "a") as f:
            for k in range(index):
                f.writestr(f"bench/Changed{k}.txt", f"entry {k} of version {index}\n")
        return path

    print("Hello (a jlink runtime), one jar changed in each version:", flush=True)
    # Each release is packed as the README says, with --runtime-from the one before, so that the
    # unchanged runtime keeps its class-data archives byte for byte.
    bundles = []
    for i in range(4):
        bundles.append(hello(f"1.{i}", jar_version(i), *runtime_from(bundles[-1:])))
    for i, b in enumerate(bundles[:3]):
        site.publish(b, f"1.{i}")
    publish_seconds, load, out = site.publish(bundles[3], "1.3")
    started = time.monotonic()
    run(["tar", "-czf", os.path.join(work, "plain.tar.gz"), "-C", bundles[3], "Contents"])
    tar_seconds = time.monotonic() - started
    print(out, end="")
    for index in range(3):
        site.ratio_line("one jar changed", f"1.{index}", "1.3", "1.3", ONE_JAR_GOAL, versions_back=3 - index,
                        heaviest=True)
    print(f"  publish of 1.3 with deltas from 3 earlier versions: {publish_seconds:.2f} s; tar -czf of the "
          f"bundle: {tar_seconds:.2f} s; ratio {publish_seconds / tar_seconds:.2f} (goal: at most 2; one "
          f"run, load average {load:.1f} at the start on {os.cpu_count()} CPUs)", flush=True)

    # Modules that the default runtime leaves out, so that the image really changes.
    cases = [("1.4", "runtime changed: another module set (--add-modules jdk.incubator.vector,jdk.jcmd)",
              ["--add-modules", "jdk.incubator.vector,jdk.jcmd"])]
    if os.path.isdir(options.other_jdk):
        cases.append(("1.5", f"runtime changed: from {options.other_jdk}", ["--runtime", options.other_jdk]))
    else:
        print(f"  runtime from another JDK: skipped, {options.other_jdk} is not there (--other-jdk)")
    previous = "1.3"
    for version, what, extra in cases:
        site.publish(hello(version, jar_version(3), *extra), version)
        site.ratio_line(what, previous, version, version, RUNTIME_GOAL)
        previous = version


def medium_rows(pack, work):
    print("Medium (a jlink runtime), its one jar rebuilt with one line of its source changed:", flush=True)
    before = medium_jar(work, "medium-1.0")
    after = medium_jar(work, "medium-1.1", ('"app.version=2.1\\n', '"app.version=2.2\\n'))
    for label, extra in (("Medium", []), ("Medium --app-cds", ["--app-cds"])):
        name = label.split()[0]
        site = Site(pack, work, label.replace(" ", "").replace("-", ""))
        earlier = []
        for version, jar in (("1.0", before), ("1.1", after)):
            out = os.path.join(work, site.path + "-bundles", version, f"{name}.app")
            site.publish(bundle(pack, out, name, "org.example.benchmedium", version, [jar], "bench.Medium",
                                site.key, *extra, *runtime_from(earlier)), version)
            earlier = [out]
        what = "one jar changed" if not extra else \
            "one jar changed, its class-data archive trained again"
        site.ratio_line(f"{label}: {what}", "1.0", "1.1", "1.1", ONE_JAR_GOAL if not extra else None,
                        heaviest=True)


def jedit_rows(pack, work):
    jar = os.path.join(JEDIT_HOME, "jedit.jar")
    print("jEdit (Debian's package), its jar rebuilt with one class changed:", flush=True)
    if not os.path.exists(jar):
        print(f"  skipped: {jar} is not there (the Debian package jedit is not installed)")
        return
    resources = os.path.join(work, "jedit-resources")
    os.makedirs(resources)
    for name in JEDIT_FOLDERS:
        if os.path.isdir(os.path.join(JEDIT_HOME, name)):
            shutil.copytree(os.path.join(JEDIT_HOME, name), os.path.join(resources, name))
    # Two releases built alike (the jar tool of this JDK), the second with one class changed;
    # then the second release's jar again (5.5.3) after Debian's own jar (5.5.2), which another
    # zip writer compressed.
    first, _ = rebuilt_jar(jar, work, "build-1")
    second, changed = rebuilt_jar(jar, work, "build-2", "org/gjt/sp/jedit/jEdit.class")
    site = Site(pack, work, "jedit")
    earlier = []
    for version, jar_path in (("5.5.0", first), ("5.5.1", second), ("5.5.2", jar), ("5.5.3", second)):
        out = os.path.join(work, "jedit", version, "jEdit.app")
        site.publish(bundle(pack, out, "jEdit", "org.gjt.sp.jedit", version, [jar_path], "org.gjt.sp.jedit.jEdit",
                            site.key, "--resources", resources, *runtime_from(earlier)), version)
        earlier = [out]
        if version == "5.5.1":
            site.ratio_line(f"jEdit: {changed} changed, both jars built by jar", "5.5.0", "5.5.1", "5.5.1",
                            ONE_JAR_GOAL, heaviest=True)
    site.ratio_line("jEdit: the same jar (5.5.1's) after Debian's own (another zip writer compressed every entry)",
                    "5.5.2", "5.5.3", "5.5.3", None, heaviest=True)

    # The two builds again, each jar named with its version (jedit-5.5.0.jar, jedit-5.5.1.jar):
    # the delta starts from the earlier name.
    site = Site(pack, work, "jedit-renamed")
    earlier = []
    for version, jar_path in (("5.5.0", first), ("5.5.1", second)):
        named = os.path.join(work, "named-" + version, f"jedit-{version}.jar")
        os.makedirs(os.path.dirname(named))
        shutil.copy(jar_path, named)
        out = os.path.join(work, "jedit-renamed", version, "jEdit.app")
        site.publish(bundle(pack, out, "jEdit", "org.gjt.sp.jedit", version, [named], "org.gjt.sp.jedit.jEdit",
                            site.key, "--resources", resources, *runtime_from(earlier)), version)
        earlier = [out]
    site.ratio_line("jEdit: the same two builds, the jar named with its version (jedit-5.5.0.jar -> "
                    "jedit-5.5.1.jar)", "5.5.0", "5.5.1", "5.5.1", ONE_JAR_GOAL, heaviest=True)


def jdk_version(home):
    with open(os.path.join(home, "release")) as f:
        found = re.search(r'^JAVA_RUNTIME_VERSION="([^"]+)"', f.read(), re.MULTILINE)
    return found.group(1) if found else home


def jdk_update_rows(pack, work, options):
    print("Runtime from another update of the same JDK (jlink runtimes):", flush=True)
    updates = [os.path.abspath(home) for home in options.jdk_update]
    if not updates:
        print("  skipped: no --jdk-update HOME given (bench/README.md says how to unpack one from Debian's "
              "packages without installing it)")
        return
    missing = [home for home in updates if not os.path.isfile(os.path.join(home, "bin", "jlink"))]
    if missing:
        sys.exit(f"--jdk-update {missing[0]} is no JDK with bin/jlink")
    homes = [JDK] + updates
    medium = medium_jar(work, "medium-jdk")
    hello = os.path.join(options.build, "bench", "hello.jar")
    for name, jar, main_class in (("Hello", hello, "bench.Hello"), ("Medium", medium, "bench.Medium")):
        site = Site(pack, work, name + "-jdk")
        versions = []
        for index, home in enumerate(homes):
            version = f"2.{index}"
            out = os.path.join(work, site.path + "-bundles", version, f"{name}.app")
            site.publish(bundle(pack, out, name, f"org.example.bench{name.lower()}", version, [jar], main_class,
                                site.key, "--runtime", home), version)
            versions.append(f"{version} ({jdk_version(home)})")
            if index == 0:
                continue
            # Every earlier version the site still has deltas from (publish's default: three).
            for back in range(1, min(index, 3) + 1):
                site.ratio_line(f"{name}: runtime from another JDK update", versions[index - back],
                                versions[index], version, RUNTIME_GOAL, versions_back=back, heaviest=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--other-jdk", default="/usr/lib/jvm/temurin-25-jdk-amd64",
                        help="a second JDK for the row of a runtime from another JDK (skipped when missing)")
    parser.add_argument("--jdk-update", action="append", default=[], metavar="HOME",
                        help="a JDK of another update of the machine's JDK; repeat for more, oldest first")
    parser.add_argument("--only", choices=["hello", "medium", "jedit", "jdk-update"], action="append",
                        help="run only these groups (default: all)")
    options = parser.parse_args()
    options.build = os.path.abspath(options.build_dir)
    pack = os.path.join(options.build, "bin", "tavrel-pack")
    groups = options.only or ["hello", "medium", "jedit", "jdk-update"]
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs at the start", flush=True)
    work = tempfile.mkdtemp(prefix="tavrel-bench-parts-")
    try:
        if "hello" in groups:
            hello_rows(pack, work, options)
        if "medium" in groups:
            medium_rows(pack, work)
        if "jedit" in groups:
            jedit_rows(pack, work)
        if "jdk-update" in groups:
            jdk_update_rows(pack, work, options)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
