"""Shared helpers for the end-to-end tests: where the build put things, packing bundles with
tavrel-pack, running programs under a time limit, and a private X display for alert tests."""

import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("TAVREL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("TAVREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
JDK_HOME = os.environ.get("TAVREL_JDK_HOME", "/usr/lib/jvm/java-17-openjdk-amd64")

PACK = os.path.join(BUILD_DIR, "bin", "tavrel-pack")
LAUNCHER = os.path.join(BUILD_DIR, "bin", "tavrel-launcher")
TEST_LAUNCHER = os.path.join(BUILD_DIR, "bin", "tavrel-test-launcher")
LAUNCHER_JAR = os.path.join(BUILD_DIR, "lib", "tavrel-launcher.jar")
UPDATE_FRAMEWORK = os.path.join(BUILD_DIR, "lib", "libtavrel-update.so")

# Every child gets at most this long unless a test says otherwise; nothing may hang a run.
DEFAULT_TIMEOUT = 60


def run(command, *, env=None, timeout=DEFAULT_TIMEOUT, input=None, cwd=None):
    """Runs a command to its end and returns the CompletedProcess with text output (bytes that
    are not UTF-8 are replaced). Raises subprocess.TimeoutExpired when it runs too long."""
    return subprocess.run(command, env=env, timeout=timeout, input=input, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL if input is None else None,
                          text=True, errors="replace")


def clean_env(**extra):
    """The test's environment without variables that would change a launch (display, JVM option
    variables, update forcing), plus `extra`. A value of None removes a variable."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS",
                 "JAVA_TOOL_OPTIONS", "FORCE_UPDATE_CHECK", "TAVREL_LOG_STDERR"):
        env.pop(name, None)
    for name, value in extra.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def pack(*arguments, timeout=DEFAULT_TIMEOUT):
    """Runs tavrel-pack with the arguments and fails the calling test when it fails."""
    result = run([PACK, *arguments], timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"tavrel-pack {' '.join(arguments)} failed with status "
                             f"{result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TemporaryDirectoryTestCase(unittest.TestCase):
    """A test case with a fresh temporary directory `self.tmp`, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)


class XServer:
    """A private Xvfb display for the life of a `with` block; `available()` tells whether Xvfb
    and xdotool are installed."""

    @staticmethod
    def available():
        return shutil.which("Xvfb") is not None and shutil.which("xdotool") is not None

    def __enter__(self):
        # Xvfb picks a free display number itself and writes it to the pipe once it is ready,
        # so tests running side by side never share (or fight over) a display. -noreset: by
        # default the server starts over whenever its last client leaves, and a client that
        # connects meanwhile (the program under test, while a test's xdotool query ends) is
        # refused.
        reader, writer = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset",
                                         "-screen", "0", "1024x768x24"],
                                        pass_fds=[writer], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader, "rb") as display_pipe:
            ready, _, _ = select.select([display_pipe], [], [], 30)
            number = display_pipe.readline().decode().strip() if ready else ""
        if not number.isdigit():
            self.process.kill()
            self.process.wait()
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"
        return self

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.display
        return env

    def wait_for_window(self, pid, timeout=20):
        """The id of the first visible window of process `pid`, waiting up to `timeout` s."""
        result = run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                     env=self.env(os.environ), timeout=timeout)
        windows = result.stdout.split()
        if not windows:
            raise AssertionError(f"no window of process {pid} appeared")
        return windows[0]

    def press(self, window, key="Return"):
        run(["xdotool", "windowfocus", "--sync", window, "key", key], env=self.env(os.environ), timeout=10)

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
