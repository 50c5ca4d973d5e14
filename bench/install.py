#!/usr/bin/env python3
"""The install benchmark: the time from the user's Install to the new version's main method,
against `curl -o` of the same archive from the same loopback server followed by `tar -x` of it,
measured interleaved in one run and printed as a ratio (goal: at most 1.3).

    python3 bench/install.py [--rounds N] [--build-dir DIR]

The release (a key, version 1.0.1 with a runtime of its own, 1.0.2 published) is the install
tests' (tests/install/install_support.py). Install is answered on a terminal on the forced path
of the version probe, so nothing of the old version runs; its moment is the install's first
named step ("install-chosen", see install/install_steps.h), the end is the new version's first
line on standard output. Run on demand; it is no test and asserts nothing."""

import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed_install(release, work, env):
    apps = os.path.join(work, "apps")
    shutil.rmtree(apps, ignore_errors=True)
    os.mkdir(apps)
    bundle = os.path.join(apps, "App.app")
    shutil.copytree(release.old, bundle, symlinks=True)
    shutil.rmtree(os.path.join(work, "state"), ignore_errors=True)
    shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)
    reader, writer = os.pipe()
    master, slave = pty.openpty()
    os.write(master, b"i\n")
    run_env = dict(env, FORCE_UPDATE_CHECK="1", TAVREL_INSTALL_TEST_STEPS_FD=str(writer),
                   XDG_STATE_HOME=os.path.join(work, "state"), XDG_CACHE_HOME=os.path.join(work, "cache"))
    process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "app"), "print"], env=run_env,
                               stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               pass_fds=(writer,))
    os.close(writer)
    os.close(slave)
    chosen = None
    pending = b""
    while chosen is None:
        ready, _, _ = select.select([reader], [], [], 120)
        chunk = os.read(reader, 4096) if ready else b""
        if not chunk:
            raise RuntimeError("the install never started")
        pending += chunk
        if b"install-chosen\n" in pending:
            chosen = time.monotonic()
    line = process.stdout.readline()
    done = time.monotonic()
    process.communicate(timeout=120)
    os.close(reader)
    os.close(master)
    if b"fixture: main 1.0.2" not in line:
        raise RuntimeError(f"the new version did not start: {line!r}")
    return done - chosen


def timed_curl_tar(release, work):
    target = os.path.join(work, "tar")
    shutil.rmtree(target, ignore_errors=True)
    os.mkdir(target)
    archive = os.path.join(work, "archive.tar.gz")
    url = f"http://127.0.0.1:{release.port}/site/{os.path.basename(release.archive)}"
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", archive, url], check=True)
    subprocess.run(["tar", "-xzf", archive, "-C", target], check=True)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    options = parser.parse_args()
    os.environ["TAVREL_BUILD_DIR"] = os.path.abspath(options.build_dir)
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    sys.path.insert(0, os.path.join(SOURCE, "tests", "install"))
    import install_support  # noqa: E402
    import tavrel_test  # noqa: E402

    release = install_support.release()
    work = tempfile.mkdtemp(prefix="tavrel-bench-install-")
    env = tavrel_test.clean_env()
    installs, fetches = [], []
    try:
        with install_support.SiteServer(release.site, release.port):
            timed_install(release, work, env)  # warm: page cache, server
            for _ in range(options.rounds):
                installs.append(timed_install(release, work, env))
                fetches.append(timed_curl_tar(release, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        install_support.remove_release()
    size = os.path.getsize(release.archive) if os.path.exists(release.archive) else 0
    install_ms = statistics.median(installs) * 1000
    fetch_ms = statistics.median(fetches) * 1000
    print(f"archive: {size / 1e6:.1f} MB, {options.rounds} interleaved rounds")
    print(f"Install to the new version's main method: median {install_ms:.0f} ms "
          f"(min {min(installs) * 1000:.0f}, max {max(installs) * 1000:.0f})")
    print(f"curl -o + tar -x of the same archive:      median {fetch_ms:.0f} ms "
          f"(min {min(fetches) * 1000:.0f}, max {max(fetches) * 1000:.0f})")
    print(f"ratio: {install_ms / fetch_ms:.2f} (goal: at most 1.3)")


if __name__ == "__main__":
    main()
