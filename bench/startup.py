#!/usr/bin/env python3
"""Start-up benchmark: the sample application packed by tavrel-pack (with a jlink runtime and with a
linked JDK) against the JDK's own launchers for the same jar: `java -cp` and a jpackage app image.
Prints the median wall time of each and its ratio to `java -cp`, all measured in this run.

    python3 bench/startup.py [--runs N] [--build-dir build]

Run on demand; it never fails a build."""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

MAIN_CLASS = "quenmar.tavrel.examples.hello.Hello"


def seconds_to_exit(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=True, timeout=120)
    return time.perf_counter() - start


def measure(candidates, runs, env):
    """Runs the candidates in turn, `runs` rounds, so that a change in the machine's load falls on
    all of them alike. Returns each candidate's list of times."""
    times = {name: [] for name, _ in candidates}
    for _ in range(runs):
        for name, command in candidates:
            times[name].append(seconds_to_exit(command, env))
    return times


def directory_size(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            if not os.path.islink(full):
                total += os.path.getsize(full)
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    pack = os.path.join(build, "bin", "tavrel-pack")
    jar = os.path.join(build, "examples", "hello.jar")
    launcher_jar = os.path.join(build, "lib", "tavrel-launcher.jar")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    work = tempfile.mkdtemp(prefix="tavrel-bench-")
    try:
        common = ["--main-class", MAIN_CLASS, "--jar", jar, "--name", "Hello", "--console"]
        jlinked = os.path.join(work, "Hello.app")
        linked = os.path.join(work, "HelloLinked.app")
        subprocess.run([pack, "bundle", "--out", jlinked, *common], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([pack, "bundle", "--out", linked, "--link-runtime", *common], check=True,
                       stdout=subprocess.DEVNULL)

        candidates = [
            ("java -cp (JDK)", ["java", "-cp", f"{jar}:{launcher_jar}", MAIN_CLASS]),
            ("tavrel bundle, jlink runtime", [os.path.join(jlinked, "Contents", "MacOS", "hello")]),
            ("tavrel bundle, linked JDK", [os.path.join(linked, "Contents", "MacOS", "hello")]),
        ]
        if shutil.which("jpackage"):
            inputs = os.path.join(work, "input")
            os.makedirs(inputs)
            shutil.copy(jar, inputs)
            shutil.copy(launcher_jar, inputs)
            subprocess.run(["jpackage", "--type", "app-image", "--dest", os.path.join(work, "jpackage"),
                            "--input", inputs, "--main-jar", "hello.jar", "--main-class", MAIN_CLASS,
                            "--name", "hello"], check=True, stdout=subprocess.DEVNULL)
            candidates.append(("jpackage app image", [os.path.join(work, "jpackage", "hello", "bin", "hello")]))

        for _, command in candidates:  # warm the file cache once
            subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        times = measure(candidates, options.runs, env)
        baseline = statistics.median(times[candidates[0][0]])
        print(f"start-up to exit over {options.runs} interleaved rounds (the JVM's shutdown makes the "
              f"times fall into two groups, so both figures are shown)")
        for name, _ in candidates:
            median = statistics.median(times[name])
            print(f"  {name:32s} median {median * 1000:7.1f} ms  min {min(times[name]) * 1000:7.1f} ms"
                  f"   median ratio to java -cp {median / baseline:5.2f}")
        print(f"bundle size with jlink runtime: {directory_size(jlinked) / 1e6:.1f} MB")
        if shutil.which("jpackage"):
            print(f"jpackage app image size:        {directory_size(os.path.join(work, 'jpackage')) / 1e6:.1f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
