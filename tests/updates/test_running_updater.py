"""End-to-end tests of the running updater in real bundles: the real launcher starts the JVM
with a small fixture application that stays alive until the test lets it end. The update
framework starts once the application has finished launching and reports through the launcher's
delegate; update-check requests from Java threads reach it through the main queue."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import tavrel_test
from update_server import (LineReader, Response, UpdateServer, log_lines, pack_bundle, start,
                           updater_env)

NOT_AVAILABLE = "Update framework not available; no updates will occur."
REGISTERING = ("Registering NSApplicationDidFinishLaunchingNotification callback to start the "
               "update framework.")
STARTING = "Starting the update framework."
LOADED = "Finished loading appcast."
CHECKING = "Checking for updates ..."
# Without a display the outcome of a check is a log line.
UP_TO_DATE = "Probe 2.1 is currently the newest version available."
APPCAST = "/updates/appcast.xml"
FIXTURE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture", "src")

APPCAST_2_1_7 = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <title>Probe</title>
    <item>
      <title>Version 2.1.7</title>
      <tavrel:version>2.1.7</tavrel:version>
    </item>
  </channel>
</rss>
"""

def nested_arrays_xml(levels):
    """An Info.plist whose dictionary holds `levels` arrays nested in each other (3 MB at 200,000)."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>deep</key>'
            + "<array>" * levels + "</array>" * levels + "</dict></plist>\n").encode("ascii")


def nested_arrays_binary(levels):
    """The same nesting as a binary property list: each array holds the next, the last is empty."""
    objects = [b"\xa1" + struct.pack(">I", i + 1) for i in range(levels - 1)] + [b"\xa0"]
    data = bytearray(b"bplist00")
    offsets = []
    for encoded in objects:
        offsets.append(len(data))
        data += encoded
    table = len(data)
    for offset in offsets:
        data += struct.pack(">I", offset)
    data += bytes(6) + bytes([4, 4]) + struct.pack(">QQQ", len(objects), 0, table)
    return bytes(data)


_fixture_jar = None


def fixture_jar():
    """Compiles the fixture application once per test run against the Java-side launcher jar."""
    global _fixture_jar
    if _fixture_jar is None:
        directory = tempfile.mkdtemp(prefix="tavrel-updates-fixture-")
        classes = os.path.join(directory, "classes")
        sources = [os.path.join(root, name) for root, _, names in os.walk(FIXTURE_SOURCE)
                   for name in names if name.endswith(".java")]
        javac = os.path.join(tavrel_test.JDK_HOME, "bin", "javac")
        jar_tool = os.path.join(tavrel_test.JDK_HOME, "bin", "jar")
        for command in ([javac, "--release", "8", "-Xlint:-options", "-cp", tavrel_test.LAUNCHER_JAR,
                         "-d", classes, *sources],
                        [jar_tool, "--create", "--file", os.path.join(directory, "fixture.jar"), "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            if result.returncode != 0:
                raise AssertionError(f"{command[0]} failed:\n{result.stdout}{result.stderr}")
        _fixture_jar = os.path.join(directory, "fixture.jar")
    return _fixture_jar


def tearDownModule():
    if _fixture_jar is not None:
        shutil.rmtree(os.path.dirname(_fixture_jar), ignore_errors=True)


class RunningUpdater(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.server = UpdateServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.routes[APPCAST] = Response(200, APPCAST_2_1_7, content_type="application/rss+xml")
        self.control = os.path.join(self.tmp, "control")
        os.mkdir(self.control)

    def pack(self, **options):
        return pack_bundle(self.tmp, launcher=None, jar=fixture_jar(), **options)

    def launch(self, launcher, mode):
        process = start(launcher, updater_env(), [mode, self.control])
        self.addCleanup(self.kill, process)
        reader = LineReader(process.stderr)
        return process, reader

    @staticmethod
    def kill(process):
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)
        process.stdout.close()
        process.stderr.close()

    def signal(self, name):
        with open(os.path.join(self.control, name), "w"):
            pass

    def wait_for(self, reader, predicate, what):
        if not reader.wait_for(predicate, timeout=30):
            self.fail(f"{what} did not happen; standard error so far:\n{reader.text()}")

    def finish(self, process, reader):
        """Lets the application end and returns its standard output and standard error."""
        self.signal("stop")
        try:
            # The fixture writes a few lines only, so its output pipe cannot fill meanwhile.
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail(f"the application did not end; standard error:\n{reader.text()}")
        stdout = process.stdout.read()
        reader.join(timeout=10)
        self.assertEqual(process.returncode, 0, reader.text())
        self.assertIn("fixture: done", stdout)
        return stdout, reader.text()

    def test_framework_starts_after_launch_and_reports_its_schedule(self):
        for interval, delay in ((None, "24:00:00"), (3661, "01:01:01")):
            with self.subTest(interval=interval):
                self.server.requests.clear()
                name = f"Running{interval or 'Default'}"
                launcher = self.pack(name=name, feed_url=self.server.url(APPCAST), check_interval=interval)
                process, reader = self.launch(launcher, "wait")
                scheduled = f"Will schedule update check after delay {delay}"
                self.wait_for(reader, lambda text: scheduled in text, "the schedule line")
                _, stderr = self.finish(process, reader)
                self.assertEqual(log_lines(stderr), [REGISTERING, STARTING, LOADED, scheduled])
                self.assertEqual(self.server.paths(), [APPCAST])

    def test_feed_that_fails_to_load_is_only_scheduled(self):
        self.server.routes[APPCAST] = Response(500, "")
        launcher = self.pack(feed_url=self.server.url(APPCAST))
        process, reader = self.launch(launcher, "wait")
        scheduled = "Will schedule update check after delay 24:00:00"
        self.wait_for(reader, lambda text: scheduled in text, "the schedule line")
        _, stderr = self.finish(process, reader)
        failed = ("The automatic update check failed: The update feed could not be downloaded: the "
                  f"server answered with HTTP status 500 for {self.server.url(APPCAST)}.")
        self.assertEqual(log_lines(stderr), [REGISTERING, STARTING, failed, scheduled])

    def test_check_requests_from_two_java_threads(self):
        launcher = self.pack(feed_url=self.server.url(APPCAST))
        process, reader = self.launch(launcher, "check-twice")
        scheduled = "Will schedule update check after delay 24:00:00"
        # The requests are made once the controller exists, so that both reach it.
        self.wait_for(reader, lambda text: scheduled in text, "the schedule line")
        self.signal("go")
        self.wait_for(reader, lambda text: text.count(CHECKING) == 2 and UP_TO_DATE in text,
                      "two requests and a check with user interface")
        _, stderr = self.finish(process, reader)
        lines = log_lines(stderr)
        self.assertEqual(lines[:4], [REGISTERING, STARTING, LOADED, scheduled])
        self.assertEqual(lines.count(CHECKING), 2, lines)
        # Both requests reach the framework's action. A request made while the first check is
        # still open joins it, so the user sees one outcome, or two when the first had ended.
        self.assertIn(stderr.count(UP_TO_DATE), (1, 2), stderr)
        # One automatic check at start, then one download per check the requests opened.
        self.assertIn(self.server.paths(), ([APPCAST] * 2, [APPCAST] * 3))

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_check_requests_are_served_while_a_dialog_is_open(self):
        with tavrel_test.XServer() as x:
            launcher = self.pack(feed_url=self.server.url(APPCAST))
            process = start(launcher, x.env(updater_env()), ["check-while-busy", self.control])
            self.addCleanup(self.kill, process)
            reader = LineReader(process.stderr)
            self.wait_for(reader, lambda text: "Will schedule update check after delay" in text,
                          "the schedule line")
            self.signal("go")
            first_dialog = x.wait_for_window(process.pid)
            # The first request's "up to date" dialog is open and the main queue goes on: the
            # second request reaches the framework now, and joins the open check.
            self.signal("again")
            self.wait_for(reader, lambda text: "fixture: asked again" in text and text.count(CHECKING) == 2,
                          "the second request, served while the dialog is open")
            still_open = tavrel_test.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                                         env=x.env(os.environ), timeout=10).stdout.split()
            self.assertEqual(still_open, [first_dialog], "the second request opened a dialog of its own")
            x.press(first_dialog)
            _, stderr = self.finish(process, reader)
            self.assertEqual(log_lines(stderr).count(CHECKING), 2)
            self.assertEqual([line for line in stderr.splitlines() if not line.startswith("[")],
                             ["fixture: asked again"])

    def test_info_plist_too_large_or_too_deep_is_not_read_and_the_application_runs(self):
        # Nesting that deep once overflowed the stack of the plist library's recursive free,
        # in the version probe before the application started and in the framework after.
        cases = [
            ("XML, 200,000 nested arrays", nested_arrays_xml(200000), "is larger than 1048576 bytes"),
            ("binary, 100,000 nested arrays", nested_arrays_binary(100000), "nests deeper than 32 levels"),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                launcher = self.pack(name="Deep" + str(len(content)), feed_url=self.server.url(APPCAST),
                                     aggressive=True)
                plist = os.path.join(os.path.dirname(os.path.dirname(launcher)), "Info.plist")
                with open(plist, "wb") as f:
                    f.write(content)
                process, reader = self.launch(launcher, "wait")
                not_read = (f'tavrel-update: the Info.plist at "{plist}" was not read: it {reason}; '
                            "no update checks will run.")
                self.wait_for(reader, lambda text: not_read in text, "the framework's line")
                _, stderr = self.finish(process, reader)
                # The framework's line is one of the updater's log, like the launcher's own.
                self.assertEqual(log_lines(stderr), [
                    REGISTERING,
                    f"The Info.plist file in the package was not read: it {reason}.",
                    "Could not find key 'CFBundleVersion' in the Info.plist file in the package.",
                    STARTING,
                    not_read])
                self.assertEqual(self.server.paths(), [])

    def test_channels_chosen_at_run_time_are_remembered_for_the_installation(self):
        state = os.path.join(self.tmp, "state")
        launcher = self.pack(feed_url=self.server.url(APPCAST), extra=["--identifier", "org.example.probe",
                                                                        "--channels", "nightly"])
        record = os.path.join(state, "tavrel", "org.example.probe", "channels")
        self.signal("stop")
        cases = ((["beta", "rc"], "fixture: channels set", "channels=default,beta,rc\n"),
                 (["Beta!"], 'fixture: refused: "Beta!" is not a channel name (1 to 64 of a-z, 0-9, \'.\', '
                             "'_' and '-', starting with a letter or digit)", "channels=default,beta,rc\n"),
                 ([], "fixture: channels set", "channels=default\n"))
        for channels, said, kept in cases:
            with self.subTest(channels=channels):
                result = tavrel_test.run([launcher, "set-channels", self.control, *channels],
                                         env=updater_env(XDG_STATE_HOME=state))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines()[0], said)
                with open(record) as f:
                    self.assertEqual(f.read(), kept)

    def test_check_request_without_framework_writes_its_line_only(self):
        launcher = self.pack()
        process, reader = self.launch(launcher, "check-once")
        self.wait_for(reader, lambda text: CHECKING in text, "the check line")
        _, stderr = self.finish(process, reader)
        self.assertEqual(log_lines(stderr), [NOT_AVAILABLE, CHECKING])
        self.assertNotIn(UP_TO_DATE, stderr)
        self.assertEqual(self.server.paths(), [])


if __name__ == "__main__":
    unittest.main()
