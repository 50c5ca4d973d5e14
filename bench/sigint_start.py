#!/usr/bin/env python3
"""SIGINT during start-up: starts a console bundle of a one-line application and the plain java
command on the same jar and runtime, sends SIGINT after a delay that sweeps the JVM's start-up,
and counts how each run ended: killed by the signal before the JVM took it over, status 130
after the JVM's own shutdown, status 0 (the application ended first), and anything else, with
the first lines of its output ("Error occurred during initialization of VM", which the JVM
writes to standard output, among them).
It is a repro loop, not a test: it asserts nothing and prints counts side by side.

    python3 bench/sigint_start.py [--runs N] [--from MS] [--to MS] [--workers N] [--build-dir DIR]
"""

import argparse
import collections
import os
import shutil
import signal
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE = "public class Hello { public static void main(String[] a) { System.out.println(\"hello\"); } }\n"


def make_subjects(build_dir, jdk, work):
    os.makedirs(os.path.join(work, "src"))
    with open(os.path.join(work, "src", "Hello.java"), "w") as f:
        f.write(SOURCE)
    subprocess.run([os.path.join(jdk, "bin", "javac"), "-d", os.path.join(work, "classes"),
                    os.path.join(work, "src", "Hello.java")], check=True)
    jar = os.path.join(work, "hello.jar")
    subprocess.run([os.path.join(jdk, "bin", "jar"), "--create", "--file", jar, "-C",
                    os.path.join(work, "classes"), "."], check=True)
    app = os.path.join(work, "B.app")
    subprocess.run([os.path.join(build_dir, "bin", "tavrel-pack"), "bundle", "--out", app, "--name", "B",
                    "--main-class", "Hello", "--jar", jar, "--console", "--link-runtime", "--runtime", jdk],
                   check=True, stdout=subprocess.DEVNULL)
    return {"tavrel": [os.path.join(app, "Contents", "MacOS", "b")],
            "java": [os.path.join(jdk, "bin", "java"), "-cp", jar, "Hello"]}


def default_interrupt():
    # A shell starts background commands with SIGINT ignored, and a process that inherits that
    # never sees the signal: the runs start with its default disposition, as from a terminal.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def one_run(command, delay_ms, cwd):
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=cwd, preexec_fn=default_interrupt)
    time.sleep(delay_ms / 1000)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    status = process.returncode
    if status == -signal.SIGINT:
        return "killed by SIGINT", ""
    if status in (0, 130):
        return f"status {status}", ""
    # The JVM writes its own errors during start-up ("Error occurred during initialization of
    # VM") to standard output.
    lines = (out + err).decode("utf-8", "replace").splitlines()
    return f"status {status}", " / ".join(line for line in lines[:3] if line != "hello")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=2000, help="runs per subject")
    parser.add_argument("--from", dest="start", type=float, default=20.0, help="first delay, ms")
    parser.add_argument("--to", dest="end", type=float, default=70.0, help="last delay, ms")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--jdk", default="/usr/lib/jvm/java-17-openjdk-amd64")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tavrel-sigint-")
    try:
        subjects = make_subjects(options.build_dir, options.jdk, work)
        steps = 25
        delays = [options.start + (options.end - options.start) * (i % steps) / (steps - 1)
                  for i in range(options.runs)]
        for name, command in subjects.items():
            outcomes = collections.Counter()
            texts = collections.Counter()
            with ThreadPoolExecutor(options.workers) as pool:
                for outcome, text in pool.map(lambda d: one_run(command, d, work), delays):
                    outcomes[outcome] += 1
                    if text:
                        texts[text] += 1
            print(f"{name}: {options.runs} runs, SIGINT {options.start:g}-{options.end:g} ms after start")
            for outcome, count in outcomes.most_common():
                print(f"  {count:6d}  {outcome}")
            for text, count in texts.most_common(5):
                print(f"  {count:6d}  output: {text}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
