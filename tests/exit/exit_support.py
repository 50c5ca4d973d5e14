"""Helpers of the exit-time tests: packing bundles of the exit fixture application, a small
loopback HTTP server for the update feed, and running one case many times side by side, each run
bounded by a time limit, collecting every run whose status is not the expected one together with
its standard error (where a crash, a JVM error report or a sanitizer report would show)."""

import os
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import tavrel_test

FIXTURE_JAR = os.path.join(tavrel_test.BUILD_DIR, "tests", "exit", "jars", "exit-fixture.jar")
QUEUE_FIXTURE = os.path.join(tavrel_test.BUILD_DIR, "bin", "queue_exit_fixture")
GTK_FIXTURE = os.path.join(tavrel_test.BUILD_DIR, "bin", "gtk_exit_fixture")
LATE_LIBRARY = os.path.join(tavrel_test.BUILD_DIR, "tests", "exit", "lib", "libexit_late_library.so")

# How often each case runs. A sanitizer build runs each process several times slower and
# widens the races' windows far more (Xlib's freed lock: about one run in a hundred in a plain
# build, every run under ThreadSanitizer), so it gets half the runs; TAVREL_EXIT_REPEATS overrides.
REPEATS = int(os.environ.get("TAVREL_EXIT_REPEATS", "20" if os.environ.get("TAVREL_SANITIZE") else "40"))
WORKERS = 8
RUN_TIMEOUT = 60

TRACE_START = "java.lang.IllegalStateException: exit fixture failure\n"
ALERT_MESSAGE = "The application has experienced an internal error and must quit."


def pack_bundle(parent, name, *, console=True, run_on_main_thread=False, feed_url=None,
                aggressive=False):
    """Packs the exit fixture, version 1.0 revision 0, into parent/NAME.app with a runtime linked
    to the JDK and returns the path of its launcher. A feed URL ships the update framework."""
    out = os.path.join(parent, name + ".app")
    command = ["bundle", "--out", out, "--name", name, "--main-class", "exitcase.Main",
               "--link-runtime", "--jar", FIXTURE_JAR, "--version", "1.0", "--revision", "0"]
    if console:
        command.append("--console")
    if run_on_main_thread:
        command.append("--run-on-main-thread")
    if feed_url is not None:
        # The first automatic check at once: these tests end the process around it.
        command += ["--feed-url", feed_url, "--first-check-delay", "0"]
    if aggressive:
        command.append("--aggressive-updates")
    tavrel_test.pack(*command)
    macos = os.path.join(out, "Contents", "MacOS")
    (executable,) = os.listdir(macos)
    return os.path.join(macos, executable)


class Run:
    """One finished run: its arguments, status (None after a time-out), output, and the test's
    own notes about it."""

    def __init__(self, arguments, status, stdout, stderr, notes=()):
        self.arguments = arguments
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.notes = list(notes)

    def describe(self):
        status = "no end within the time limit" if self.status is None else f"status {self.status}"
        notes = "".join(f"({note})\n" for note in self.notes)
        return (f"{' '.join(self.arguments)}: {status}\n{notes}--- standard error ---\n{self.stderr}"
                "--- end ---")


class Output:
    """What a running process has written so far on each stream ("out", "err"), for a test that
    goes on only once a text has appeared."""

    def __init__(self):
        self.chunks = {"out": [], "err": []}
        self.ended = set()
        self.changed = threading.Condition()

    def text(self, name):
        with self.changed:
            return b"".join(self.chunks[name]).decode("utf-8", "replace")

    def wait_for(self, name, text, timeout=RUN_TIMEOUT):
        """True once `text` is in the stream; False when the stream ends first or the time is up."""
        deadline = time.monotonic() + timeout
        wanted = text.encode()
        with self.changed:
            while wanted not in b"".join(self.chunks[name]):
                left = deadline - time.monotonic()
                if name in self.ended or left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def drain(self, stream, name):
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self.changed:
                self.chunks[name].append(chunk)
                self.changed.notify_all()
        stream.close()
        with self.changed:
            self.ended.add(name)
            self.changed.notify_all()


def run_once(command, env, cwd, timeout=RUN_TIMEOUT, during=None):
    """Runs the command in `cwd` (where a JVM crash report would land) to its end;
    `during(process, output)`, when given, runs while it is alive, with the Output so far, and
    may return a note for the report. A run that outlives `timeout` is killed and reported with
    status None."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=cwd)
    output = Output()
    readers = [threading.Thread(target=output.drain, args=(process.stdout, "out"), daemon=True),
               threading.Thread(target=output.drain, args=(process.stderr, "err"), daemon=True)]
    for reader in readers:
        reader.start()
    deadline = time.monotonic() + timeout
    note = None
    try:
        if during is not None:
            note = during(process, output)
        process.wait(timeout=max(0.0, deadline - time.monotonic()))
        status = process.returncode
    except subprocess.TimeoutExpired:
        status = None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        for reader in readers:
            reader.join(timeout=10)
    return Run(command[1:], status, output.text("out"), output.text("err"), [note] if note else [])


def display_env(x, **extra):
    """The clean environment on the XServer `x`. The test session has no D-Bus session bus, and
    GTK's accessibility bridge, which would look for one while GTK starts, has been seen to block
    the main thread there for good under AddressSanitizer (libdbus reading from its helper's pipe,
    about one run in two hundred), which has nothing to do with the ends tested here; it stays off."""
    return x.env(tavrel_test.clean_env(NO_AT_BRIDGE="1", **extra))


def wait_for_window(x, process, timeout=30):
    """Waits until `process` shows a window on the XServer `x`; returns None, or a complaint
    when the process ends first or no window appears in time. xdotool is asked again and again
    rather than told to wait: it gives up at once when another client's window goes away during
    its search, which the side-by-side runs make common, and it must not outlive the process."""
    deadline = time.monotonic() + timeout
    said = ""
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return f"the process ended before a window of it appeared {said}".rstrip()
        try:
            result = tavrel_test.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                                     env=x.env(os.environ), timeout=10)
        except subprocess.TimeoutExpired:
            continue
        if result.stdout.split():
            return None
        if result.stderr.strip():
            said = f"(xdotool said: {result.stderr.strip()})"
        time.sleep(0.05)
    return f"no window appeared within {timeout} s {said}".rstrip()


# What a run writes to standard error when its connection to the display failed although
# DISPLAY was set: the terminal form of the alert, the update offer as a log line, and the failures of
# the desktop toolkit and the GTK fixture to connect. A loaded virtual display refuses or resets
# about one connection in a few hundred, which is no fault of the launcher.
DISPLAY_UNREACHED_SIGNS = (
    ALERT_MESSAGE,
    " is available; this is ",
    "java.awt.AWTError: Can't connect to X11 window server",
    "gtk_exit_fixture: GTK could not be loaded or initialised",
)


def on_display(attempt, tries=3):
    """Runs attempt() (a Run on a virtual display) again, up to `tries` times in all, while its
    standard error shows that it never reached the display; the last run counts, so a launcher
    that never reaches the display still fails."""
    for number in range(1, tries + 1):
        run = attempt()
        if number == tries or not any(sign in run.stderr for sign in DISPLAY_UNREACHED_SIGNS):
            if number > 1:
                run.notes.append(f"run {number} times: the display was not reached before")
            return run


def repeat(make_run, repeats=None):
    """Calls make_run(i) for i in range(repeats) on WORKERS threads and returns the runs in order."""
    count = REPEATS if repeats is None else repeats
    with ThreadPoolExecutor(max_workers=WORKERS) as pool:
        return list(pool.map(make_run, range(count)))


def trace_without_alert_text(run):
    """On a display the stack trace is on standard error and the alert's texts are not."""
    if not run.stderr.startswith(TRACE_START):
        return "standard error does not start with the stack trace"
    if ALERT_MESSAGE in run.stderr:
        return "the alert went to standard error although a display was there"
    return None


class ExitCaseMixin:
    """assertRuns for unittest.TestCase: every run ended, with one of the expected statuses."""

    def assertRuns(self, runs, statuses, check=None):
        """Fails with the standard error of every run whose status is not in `statuses`, or for
        which check(run) returns a complaint."""
        failures = []
        for run in runs:
            complaint = None
            if run.status not in statuses:
                complaint = f"expected status {' or '.join(map(str, sorted(statuses)))}"
            elif check is not None:
                complaint = check(run)
            if complaint:
                failures.append(f"{complaint}; {run.describe()}")
        if failures:
            self.fail(f"{len(failures)} of {len(runs)} runs failed:\n" + "\n".join(failures))
