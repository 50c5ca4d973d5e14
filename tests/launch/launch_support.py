"""Helpers of the JVM-launch end-to-end tests: the fixture jars built for them, packing a fixture
application into a bundle, swapping the bundle's Java-side launcher jar, and running the bundle's
launcher with the display unset and a time limit."""

import os
import select
import shutil
import subprocess
import time

import tavrel_test
from tavrel_test import BUILD_DIR

JARS_DIR = os.path.join(BUILD_DIR, "tests", "launch", "jars")
FIXTURES_JAR = os.path.join(JARS_DIR, "fixtures.jar")

ALERT_MESSAGE = "The application has experienced an internal error and must quit."


def variant_jar(name):
    """A stand-in for tavrel-launcher.jar built from tests/launch/launcher-variants (or from the
    product's sources with a part left out): no-updater, no-launcher, mismatched-updater,
    scripted, no-from-exception, no-prepare."""
    return os.path.join(JARS_DIR, name + ".jar")


class Bundle:
    def __init__(self, path):
        self.path = path
        macos = os.path.join(path, "Contents", "MacOS")
        (name,) = os.listdir(macos)
        self.executable = os.path.join(macos, name)
        self.resources = os.path.join(path, "Contents", "Resources")
        # Children run beside the bundle, so that a crash log of the JVM lands in the test's
        # temporary directory rather than in the source tree.
        self.parent = os.path.dirname(path)

    def app_dir(self):
        """What the launcher must put in place of "&&" while Contents/Resources exists."""
        return os.path.realpath(self.resources)

    def replace_launcher_jar(self, jar):
        shutil.copyfile(jar, os.path.join(self.resources, "tavrel-launcher.jar"))

    def run(self, *args, env=None, timeout=tavrel_test.DEFAULT_TIMEOUT):
        """Runs the launcher to its end; the environment is clean_env() unless given."""
        return tavrel_test.run([self.executable, *args], env=env or tavrel_test.clean_env(), timeout=timeout,
                               cwd=self.parent)

    def start(self, *args, env=None):
        """Starts the launcher with pipes for its output; the caller waits with a timeout."""
        return subprocess.Popen([self.executable, *args], env=env or tavrel_test.clean_env(), cwd=self.parent,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def make_bundle(parent, main_class, *, name="Fixture", options=(), args=(), console=True,
                run_on_main_thread=False, jars=(FIXTURES_JAR,), launcher_jar=None):
    """Packs a bundle with a runtime linked to the JDK into parent/<name>.app. `launcher_jar`
    replaces the product's tavrel-launcher.jar in it."""
    out = os.path.join(parent, name + ".app")
    # --unchecked: some of these bundles are meant to fail at start.
    command = ["bundle", "--out", out, "--name", name, "--main-class", main_class, "--link-runtime", "--unchecked"]
    for jar in jars:
        command += ["--jar", jar]
    command += [f"--option={option}" for option in options]
    command += [f"--arg={arg}" for arg in args]
    if console:
        command.append("--console")
    if run_on_main_thread:
        command.append("--run-on-main-thread")
    tavrel_test.pack(*command)
    bundle = Bundle(out)
    if launcher_jar is not None:
        bundle.replace_launcher_jar(launcher_jar)
    return bundle


def read_line(process, timeout=30):
    """The next line of the process's standard output (bytes, without the newline); fails the
    test when none comes in time or the output ends first."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = process.stdout.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"no complete line on standard output within {timeout} s (got {line!r})")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 1)
            if not chunk:
                raise AssertionError(f"standard output ended before a complete line (got {line!r})")
            line += chunk
    return line[:-1]


def finish(process, timeout=30):
    """Waits for the process and returns (status, stdout, stderr) as text; kills it and fails
    the test when it does not end in time."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"the process did not end within {timeout} s")
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def stop(process):
    """Cleanup for a started process: kill it if it still runs."""
    if process.poll() is None:
        process.kill()
    process.communicate()
