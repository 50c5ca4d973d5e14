#!/usr/bin/env python3
"""The install benchmark: how much slower installing an update is than downloading and unpacking
it. The install runs from the user's Install to the moment the new version's launcher is executed
(its last named step, "relaunching"); the peer is `curl -o` of the same archive from the same
loopback server followed by `tar -x` of it. The new version's start (its JVM up to the main
method) is no part of downloading and unpacking, so it is reported beside: the install to the new
version's main method, against the peer plus a direct start of the same new bundle. Everything
is measured interleaved in one run and printed as ratios (goal for the first: at most 1.3).
Beside it, the install of a version with one jar changed from its parts (manifest, blobs and
deltas), against today's full install of the same version (goal: at most 0.3), and the same
install once a background download has kept its parts and staged the version (goal: at most
0.15). With --jdk-update, the same two installs of a 1.0.2 whose runtime comes from that other
update of the same JDK, with the bytes the installer's plan named. The background download is
made by the old version itself, started with TavrelDownloadInBackground
and an immediate first check, and ended once it says the update is ready; the Install that
follows is the same install, which finds the staged version recorded and unchanged and exchanges
it in.

    python3 bench/install.py [--rounds N] [--build-dir DIR] [--cpus LIST] [--jdk-update HOME]

The release (a key, version 1.0.1 with a runtime of its own, 1.0.2 published) is the install
tests' (tests/install/install_support.py). Install is answered on a terminal on the forced path
of the version probe, so nothing of the old version runs; its moment is the install's first
named step ("install-chosen", see install/install_steps.h), and every later step is timed as it
arrives on the steps pipe. Run on demand; it is no test and asserts nothing."""

import argparse
import os
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXEC_STEP = "relaunching"


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def read_steps(reader, steps):
    """Appends (name, arrival time) for each line on the steps pipe until every writer is gone."""
    pending = b""
    while True:
        chunk = os.read(reader, 4096)
        now = time.monotonic()
        if not chunk:
            return
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            steps.append((line.decode(errors="replace"), now))


def download_in_background(release, work, env):
    """Lets the old version download the update in the background into WORK/cache, as an
    automatic check does, and end once the update is ready."""
    import plistlib
    apps = os.path.join(work, "apps")
    shutil.rmtree(apps, ignore_errors=True)
    os.mkdir(apps)
    bundle = os.path.join(apps, "App.app")
    shutil.copytree(release.old, bundle, symlinks=True)
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        plist = plistlib.load(f)
    plist.update(TavrelDownloadInBackground=True, TavrelFirstCheckDelay=0)
    with open(os.path.join(bundle, "Contents", "Info.plist"), "wb") as f:
        plistlib.dump(plist, f)
    shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)
    stop = os.path.join(work, "stop")
    run_env = dict(env, TAVREL_LOG_STDERR="1", XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
    process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "app"), "wait", work], env=run_env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = b""
    while b"is ready to install" not in text:
        line = process.stderr.readline()
        if not line:
            raise RuntimeError(f"the background download did not end ready: {text!r}")
        text += line
    with open(stop, "w"):
        pass
    process.communicate(timeout=120)
    os.remove(stop)


def timed_install(release, work, env, downloaded=False, log_path=None):
    """Returns the named steps with their times and the time of the new version's first line;
    with `downloaded`, the bundle and the cache are those download_in_background left; with
    `log_path`, the bundle's log lines go to that file."""
    apps = os.path.join(work, "apps")
    bundle = os.path.join(apps, "App.app")
    if not downloaded:
        shutil.rmtree(apps, ignore_errors=True)
        os.mkdir(apps)
        shutil.copytree(release.old, bundle, symlinks=True)
        shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "state"), ignore_errors=True)
    subprocess.run(["sync"], check=True)  # the copy's writeback is no part of the install
    reader, writer = os.pipe()
    master, slave = pty.openpty()
    os.write(master, b"i\n")
    run_env = dict(env, FORCE_UPDATE_CHECK="1", TAVREL_INSTALL_TEST_STEPS_FD=str(writer),
                   XDG_STATE_HOME=os.path.join(work, "state"), XDG_CACHE_HOME=os.path.join(work, "cache"))
    if log_path:
        run_env["TAVREL_LOG_STDERR"] = "1"
    steps = []
    thread = threading.Thread(target=read_steps, args=(reader, steps))
    thread.start()
    log = open(log_path, "wb") if log_path else subprocess.DEVNULL
    process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "app"), "print"], env=run_env,
                               stdin=slave, stdout=subprocess.PIPE, stderr=log, pass_fds=(writer,))
    if log_path:
        log.close()
    os.close(writer)
    os.close(slave)
    line = process.stdout.readline()
    done = time.monotonic()
    process.communicate(timeout=120)
    thread.join(timeout=120)
    os.close(reader)
    os.close(master)
    if b"fixture: main 1.0.2" not in line:
        raise RuntimeError(f"the new version did not start: {line!r}")
    names = [name for name, _ in steps]
    for needed in ("install-chosen", EXEC_STEP):
        if needed not in names:
            raise RuntimeError(f"the install named no step {needed!r}: {names}")
    return steps, done


def timed_curl_tar(release, work):
    target = os.path.join(work, "tar")
    shutil.rmtree(target, ignore_errors=True)
    os.mkdir(target)
    archive = os.path.join(work, "archive.tar.gz")
    url = f"http://127.0.0.1:{release.port}/site/{os.path.basename(release.archive)}"
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", archive, url], check=True)
    subprocess.run(["tar", "-xzf", archive, "-C", target], check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def timed_direct_start(release, env):
    """The new bundle started directly, to its main method's first line."""
    start = time.monotonic()
    process = subprocess.Popen([os.path.join(release.new, "Contents", "MacOS", "app"), "print"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = process.stdout.readline()
    elapsed = time.monotonic() - start
    process.communicate(timeout=120)
    if b"fixture: main 1.0.2" not in line:
        raise RuntimeError(f"the new bundle did not start: {line!r}")
    return elapsed


class OneJarChanged:
    """The release's 1.0.1 and a 1.0.2 whose jar differs from it by one entry, both published in
    turn into `parts_site` (1.0.2 with its parts and deltas from 1.0.1), and `archive_site`, the
    same without parts: the install of one changed jar from its parts, and today's full install
    of the same version."""

    def __init__(self, release, work, install_support, tavrel_test):
        import zipfile
        self.port = release.port
        self.old = release.old
        self.new = os.path.join(work, "one-jar", "App.app")
        shutil.copytree(release.new, self.new, symlinks=True)
        with zipfile.ZipFile(os.path.join(self.new, "Contents", "Resources", "fixture.jar"), "a") as f:
            f.writestr("installfixture/Changed.txt", "one more entry\n")
        self.parts_site = os.path.join(work, "one-jar-parts-site")
        os.mkdir(self.parts_site)
        for bundle in (release.old, self.new):
            subprocess.run([tavrel_test.PACK, "publish", "--bundle", bundle, "--site", self.parts_site, "--key",
                            release.key], check=True, stdout=subprocess.DEVNULL)
        self.archive_site = os.path.join(work, "one-jar-archive-site")
        shutil.copytree(self.parts_site, self.archive_site)
        install_support.without_parts(self.archive_site, release.key)
        self.archive = os.path.join(self.parts_site, "App-1.0.2.tar.gz")
        self.archive_size = os.path.getsize(self.archive)


class RuntimeUpdated:
    """The release's 1.0.1 and a 1.0.2 packed alike but with its runtime from `jdk` (another
    update of the same JDK), published in turn into `parts_site` and, without parts, into
    `archive_site`."""

    def __init__(self, release, work, install_support, tavrel_test, jdk):
        self.port = release.port
        self.old = release.old
        self.new = os.path.join(work, "runtime-update", "App.app")
        jar = os.path.join(release.old, "Contents", "Resources", "fixture.jar")
        # As the release packs 1.0.1 (install_support.Release), but for the runtime.
        feed = f"http://127.0.0.1:{release.port}{install_support.FEED}"
        subprocess.run([tavrel_test.PACK, "bundle", "--out", self.new, "--name", "App", "--identifier",
                        install_support.IDENTIFIER, "--version", "1.0", "--revision", "2", "--main-class",
                        "installfixture.Main", "--jar", jar, "--modules", "java.base", "--runtime", jdk,
                        "--feed-url", feed, "--public-key", release.key + ".pub"],
                       check=True, stdout=subprocess.DEVNULL)
        self.parts_site = os.path.join(work, "runtime-parts-site")
        os.mkdir(self.parts_site)
        for bundle in (release.old, self.new):
            subprocess.run([tavrel_test.PACK, "publish", "--bundle", bundle, "--site", self.parts_site, "--key",
                            release.key], check=True, stdout=subprocess.DEVNULL)
        self.archive_site = os.path.join(work, "runtime-archive-site")
        shutil.copytree(self.parts_site, self.archive_site)
        install_support.without_parts(self.archive_site, release.key)
        self.archive_size = os.path.getsize(os.path.join(self.parts_site, "App-1.0.2.tar.gz"))


def spans(steps, done):
    """Milliseconds from each step to the next, and from the last to the new version's first
    line, labelled by the two steps' names."""
    chosen = next(t for name, t in steps if name == "install-chosen")
    after = [(name, t) for name, t in steps if t >= chosen] + [("main", done)]
    return [(f"{a} -> {b}", (tb - ta) * 1000) for (a, ta), (b, tb) in zip(after, after[1:])]


def ms(values):
    return statistics.median(values) * 1000


def row(label, values):
    return (f"{label:<52} median {ms(values):6.0f} ms  "
            f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--cpus", help="CPUs to pin to, such as 8-11 (default: the last four allowed)")
    parser.add_argument("--jdk-update", metavar="HOME",
                        help="another update of the machine's JDK, for the install of a changed runtime")
    options = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cpus = parse_cpus(options.cpus) if options.cpus else set(allowed[-4:])
    os.sched_setaffinity(0, cpus)
    os.environ["TAVREL_BUILD_DIR"] = os.path.abspath(options.build_dir)
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    sys.path.insert(0, os.path.join(SOURCE, "tests", "install"))
    import install_support  # noqa: E402
    import tavrel_test  # noqa: E402

    load_start = os.getloadavg()
    release = install_support.release()
    work = tempfile.mkdtemp(prefix="tavrel-bench-install-")
    env = tavrel_test.clean_env()
    to_exec, to_main, fetches, starts, fetch_and_start = [], [], [], [], []
    jar_full, jar_parts, jar_ready = [], [], []
    runtime_full, runtime_parts, runtime_plan = [], [], None
    parts_spans = {}
    ready_spans = {}
    step_spans = {}
    try:
        size = os.path.getsize(release.archive)
        one_jar = OneJarChanged(release, work, install_support, tavrel_test)
        for site in (one_jar.archive_site, one_jar.parts_site):  # warm
            with install_support.SiteServer(site, one_jar.port):
                timed_install(one_jar, work, env)
        runtime = None
        if options.jdk_update:
            runtime = RuntimeUpdated(release, work, install_support, tavrel_test, options.jdk_update)
            log = os.path.join(work, "runtime-install.log")
            for site in (runtime.archive_site, runtime.parts_site):  # warm; the second logs its plan
                with install_support.SiteServer(site, runtime.port):
                    timed_install(runtime, work, env, log_path=log)
            with open(log, errors="replace") as f:
                plan = re.search(r"The update downloads \d+ of its parts \(\d+ bytes\) instead of the full "
                                 r"archive \(\d+ bytes\)\.", f.read())
            runtime_plan = plan.group(0) if plan else "the install logged no plan"
        for _ in range(options.rounds):
            if runtime:
                for site, into in ((runtime.archive_site, runtime_full), (runtime.parts_site, runtime_parts)):
                    with install_support.SiteServer(site, runtime.port):
                        steps, done = timed_install(runtime, work, env)
                    into.append(done - next(t for name, t in steps if name == "install-chosen"))
            for site, into in ((one_jar.archive_site, jar_full), (one_jar.parts_site, jar_parts)):
                with install_support.SiteServer(site, one_jar.port):
                    steps, done = timed_install(one_jar, work, env)
                into.append(done - next(t for name, t in steps if name == "install-chosen"))
                if into is jar_parts:
                    for label, value in spans(steps, done):
                        parts_spans.setdefault(label, []).append(value)
            with install_support.SiteServer(one_jar.parts_site, one_jar.port):
                download_in_background(one_jar, work, env)
                steps, done = timed_install(one_jar, work, env, downloaded=True)
            jar_ready.append(done - next(t for name, t in steps if name == "install-chosen"))
            for label, value in spans(steps, done):
                ready_spans.setdefault(label, []).append(value)
        with install_support.SiteServer(release.site, release.port):
            timed_install(release, work, env)  # warm: page cache, server
            timed_direct_start(release, env)
            for _ in range(options.rounds):
                steps, done = timed_install(release, work, env)
                chosen = next(t for name, t in steps if name == "install-chosen")
                exec_at = next(t for name, t in steps if name == EXEC_STEP)
                to_exec.append(exec_at - chosen)
                to_main.append(done - chosen)
                for label, value in spans(steps, done):
                    step_spans.setdefault(label, []).append(value)
                fetch = timed_curl_tar(release, work)
                start = timed_direct_start(release, env)
                fetches.append(fetch)
                starts.append(start)
                fetch_and_start.append(fetch + start)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        install_support.remove_release()
    load_end = os.getloadavg()
    cpu_list = ",".join(str(c) for c in sorted(cpus))
    print(f"archive: {size / 1e6:.1f} MB, {options.rounds} interleaved rounds, CPUs {cpu_list}, "
          f"load average {load_start[0]:.1f} at the start, {load_end[0]:.1f} at the end "
          f"({os.cpu_count()} CPUs)")
    print("steps of the install (median of each span, ms):")
    for label, values in step_spans.items():
        if len(values) == options.rounds:
            print(f"  {label:<50} {statistics.median(values):7.1f}")
    print(row("Install to the new launcher's exec", to_exec))
    print(row("curl -o + tar -x of the same archive", fetches))
    print(f"ratio: {ms(to_exec) / ms(fetches):.2f} (goal: at most 1.3)")
    print(row("Install to the new version's main method", to_main))
    print(row("the new bundle started directly, to main", starts))
    print(row("curl -o + tar -x, then the direct start", fetch_and_start))
    print(f"ratio with the new version's start on both sides: {ms(to_main) / ms(fetch_and_start):.2f}")
    print(f"one jar changed ({one_jar.archive_size} bytes of archive), Install to the new "
          f"version's main method:")
    print("  steps of the install from parts (median of each span, ms):")
    for label, values in parts_spans.items():
        if len(values) == options.rounds:
            print(f"    {label:<50} {statistics.median(values):7.1f}")
    print(row("  from its parts", jar_parts))
    print(row("  from the full archive (today's install)", jar_full))
    print(f"ratio: {ms(jar_parts) / ms(jar_full):.2f} (goal: at most 0.3)")
    print("  steps of the install of the version staged in the background (median of each span, ms):")
    for label, values in ready_spans.items():
        if len(values) == options.rounds:
            print(f"    {label:<50} {statistics.median(values):7.1f}")
    print(row("  from its parts downloaded in the background", jar_ready))
    print(f"ratio: {ms(jar_ready) / ms(jar_full):.2f} (goal: at most 0.15)")
    if runtime_full:
        print(f"runtime from {options.jdk_update} ({runtime.archive_size} bytes of archive), Install to the "
              f"new version's main method:")
        print(f"  the installer's plan: {runtime_plan}")
        print(row("  from its parts", runtime_parts))
        print(row("  from the full archive (today's install)", runtime_full))
        print(f"ratio: {ms(runtime_parts) / ms(runtime_full):.2f}")
    else:
        print("runtime from another JDK update: skipped, no --jdk-update HOME given")


if __name__ == "__main__":
    main()
