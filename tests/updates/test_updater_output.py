"""Where the update machinery writes, in real bundles: every line of the launcher's updater and of
the framework goes to the system log, and to standard error only with TAVREL_LOG_STDERR, each line
with the updater's prefix; a mirror whose reader has gone never ends the process; an update on
offer never reads the application's standard input; and main-thread mode says what it means for
updates, at pack time and at start."""

import os
import pty
import signal
import subprocess
import threading
import time
import unittest

import tavrel_test
from test_running_updater import fixture_jar
from update_server import (LOG_PREFIX, LineReader, Response, UpdateServer, log_lines, pack_bundle,
                           updater_env)

APPCAST = "/updates/appcast.xml"
METADATA = "/updates/metadata.properties"
NEWER_APPCAST = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <item><tavrel:version>3.0</tavrel:version></item>
  </channel>
</rss>
"""
OFFER = "Probe 3.0 is available; this is 2.1."
MAIN_THREAD = ("The application runs on the main thread, which then serves no run loop: the update "
               "framework will not start and update checks will not run.")
PACK_WARNING = ("tavrel-pack: warning: with --run-on-main-thread the update framework never starts, so "
                "the bundle gets no automatic or requested update checks from --feed-url (only "
                "--aggressive-updates still checks before the start)\n")


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class UpdaterOutput(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.control = os.path.join(self.tmp, "control")
        os.mkdir(self.control)

    def pack(self, **options):
        return pack_bundle(self.tmp, launcher=None, jar=fixture_jar(), **options)

    def signal(self, name):
        with open(os.path.join(self.control, name), "w"):
            pass

    def offline_url(self):
        """A feed on a local port where nothing listens: every request is refused at once."""
        return f"http://127.0.0.1:{tavrel_test.free_port()}{APPCAST}"

    def run_until_scheduled(self, launcher, env):
        """Runs the fixture until the framework has finished its first automatic check (its
        scheduler thread exists then), lets it end, and returns its standard error."""
        process = subprocess.Popen([launcher, "wait", self.control], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        reader = LineReader(process.stderr)
        deadline = time.monotonic() + 60
        while "tavrel-update" not in thread_names(process.pid):
            self.assertIsNone(process.poll(), reader.text())
            self.assertLess(time.monotonic(), deadline, "the framework never scheduled a check")
            time.sleep(0.05)
        self.signal("stop")
        self.assertEqual(process.wait(timeout=60), 0, reader.text())
        reader.join(timeout=10)
        os.remove(os.path.join(self.control, "stop"))
        return reader.text()

    def test_offline_bundle_writes_to_standard_error_only_when_asked(self):
        launcher = self.pack(feed_url=self.offline_url(), aggressive=True)
        # The probe before the start fails, and so does the framework's first automatic check.
        self.assertEqual(self.run_until_scheduled(launcher, tavrel_test.clean_env()), "")
        mirrored = self.run_until_scheduled(launcher, updater_env())
        lines = mirrored.splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertTrue(line.startswith(LOG_PREFIX), line)
        failures = [line for line in log_lines(mirrored) if "failed: " in line]
        self.assertEqual([line.split(":")[0] for line in failures],
                         ["Download metadata.properties failed", "The automatic update check failed"])

    def test_a_closed_mirror_never_ends_the_process(self):
        # TAVREL_LOG_STDERR=1 app 2>&1 | head -1: the reader goes after the first line, while the
        # probe waits for its download; the probe's next lines, before the application starts,
        # and the application's own output after, all meet a closed pipe.
        gate = threading.Event()
        self.addCleanup(gate.set)
        with UpdateServer() as server:
            server.routes[METADATA] = Response(200, "app.version=2.1\napp.revision=7\n", gate=gate)
            launcher = self.pack(feed_url=server.url(APPCAST), aggressive=True)
            self.signal("stop")
            reader, writer = os.pipe()
            process = subprocess.Popen([launcher, "wait", self.control], env=updater_env(),
                                       stdin=subprocess.DEVNULL, stdout=writer, stderr=writer)
            os.close(writer)
            with os.fdopen(reader, "rb") as output:
                first = output.readline().decode()
            deadline = time.monotonic() + 60
            while METADATA not in server.paths():
                self.assertIsNone(process.poll(), "the launcher ended before its probe's download")
                self.assertLess(time.monotonic(), deadline, "the probe never asked for its metadata")
                time.sleep(0.05)
            gate.set()
            status = process.wait(timeout=120)
        self.assertTrue(first.startswith(LOG_PREFIX), first)
        self.assertNotEqual(status, -signal.SIGPIPE, "SIGPIPE ended the process")
        self.assertEqual(status, 0)

    def test_an_update_on_offer_leaves_standard_input_to_the_application(self):
        # On a terminal, without a display: the automatic check finds 3.0 and logs it; it asks
        # nothing, so every line typed reaches the application, console or not.
        with UpdateServer() as server:
            server.routes[APPCAST] = Response(200, NEWER_APPCAST, content_type="application/rss+xml")
            for console in (True, False):
                with self.subTest(console=console):
                    name = "Console" if console else "Windowed"
                    launcher = self.pack(name=name, feed_url=server.url(APPCAST), console=console)
                    master, slave = pty.openpty()
                    self.addCleanup(os.close, master)
                    process = subprocess.Popen([launcher, "read-input", self.control], env=updater_env(),
                                               stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                               text=True)
                    os.close(slave)
                    self.addCleanup(lambda: process.poll() is None and process.kill())
                    reader = LineReader(process.stderr)
                    os.write(master, b"first\ni\nInstall\nend\n")  # typed ahead of the offer
                    offer = OFFER.replace("Probe", name)
                    if not reader.wait_for(lambda text: offer in text, timeout=60):
                        self.fail(f"the offer was not logged:\n{reader.text()}")
                    self.signal("go")
                    self.signal("stop")
                    out, _ = process.communicate(timeout=60)
                    reader.join(timeout=10)
                    self.assertEqual(process.returncode, 0, reader.text())
                    self.assertEqual(out.splitlines()[:3],
                                     ["fixture: read first", "fixture: read i", "fixture: read Install"])
                    self.assertNotIn("Install or Later", reader.text())
                    for name_ in ("go", "stop"):
                        os.remove(os.path.join(self.control, name_))

    def test_once_the_forced_path_lets_the_application_start_no_offer_reads_its_input(self):
        # The forced check fails (no feed yet) and the application starts, with the controller
        # that the forced path made for asking on the terminal. Its later offers used to ask
        # there too, reading the application's standard input; now they are logged.
        with UpdateServer() as server:
            server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n")
            launcher = self.pack(feed_url=server.url(APPCAST), aggressive=True)
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            process = subprocess.Popen([launcher, "check-while-busy", self.control], env=updater_env(),
                                       stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            os.close(slave)
            self.addCleanup(lambda: process.poll() is None and process.kill())
            reader = LineReader(process.stderr)
            started = "The forced update check ended without an install; starting the application."
            if not reader.wait_for(lambda text: started in text, timeout=60):
                self.fail(f"the application did not start:\n{reader.text()}")
            server.routes[APPCAST] = Response(200, NEWER_APPCAST, content_type="application/rss+xml")
            self.signal("go")  # the application asks for a check: the feed now offers 3.0
            asked = "Would you like to install it now?"  # the line before the terminal's question
            if not reader.wait_for(lambda text: OFFER in text or asked in text, timeout=60):
                self.fail(f"the offer was neither logged nor asked:\n{reader.text()}")
            self.assertNotIn(asked, reader.text())
            self.signal("again")
            self.signal("stop")
            process.communicate(timeout=60)
            reader.join(timeout=10)
            self.assertEqual(process.returncode, 0, reader.text())
            self.assertNotIn("Install or Later?", reader.text())
            self.assertIn(OFFER, reader.text())

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_the_alert_comes_up_over_an_open_update_offer(self):
        # The automatic check's offer is open when the application fails: the alert comes up
        # over it (the main queue is served while the offer waits), from the process's one GTK,
        # which therefore never warns about being set up twice.
        with UpdateServer() as server, tavrel_test.XServer() as x:
            server.routes[APPCAST] = Response(200, NEWER_APPCAST, content_type="application/rss+xml")
            launcher = self.pack(feed_url=server.url(APPCAST))
            process = subprocess.Popen([launcher, "fail-on-go", self.control],
                                       env=x.env(tavrel_test.clean_env(NO_AT_BRIDGE="1")),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)
            self.addCleanup(lambda: process.poll() is None and process.kill())
            reader = LineReader(process.stderr)
            offer = x.wait_for_window(process.pid, timeout=60)
            self.signal("go")
            alert = None
            deadline = time.monotonic() + 60
            while alert is None:
                self.assertIsNone(process.poll(), reader.text())
                self.assertLess(time.monotonic(), deadline, "no alert came up over the offer")
                found = tavrel_test.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                                        env=x.env(os.environ), timeout=10).stdout.split()
                alert = next((window for window in found if window != offer), None)
                time.sleep(0.1)
            self.assertIn(offer, found, "the offer went away under the alert")
            x.press(alert)
            self.assertEqual(process.wait(timeout=60), 1)
            reader.join(timeout=10)
        err = reader.text()
        self.assertIn("java.lang.IllegalStateException: failed on purpose", err)
        self.assertNotIn("Gtk", err)
        self.assertNotIn("GLib", err)

    def test_main_thread_mode_says_it_gets_no_updates(self):
        out = os.path.join(self.tmp, "Main.app")
        result = tavrel_test.run([tavrel_test.PACK, "bundle", "--link-runtime", "--out", out, "--name", "Main",
                                  "--main-class", "fixture.Main", "--jar", fixture_jar(), "--version", "2.1",
                                  "--revision", "7", "--run-on-main-thread", "--feed-url", self.offline_url()],
                                 timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count(PACK_WARNING), 1, result.stderr)
        launcher = os.path.join(out, "Contents", "MacOS", "main")
        self.signal("stop")
        run = tavrel_test.run([launcher, "wait", self.control], env=updater_env())
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(log_lines(run.stderr).count(MAIN_THREAD), 1, run.stderr)
        self.assertNotIn("Starting the update framework.", log_lines(run.stderr))


if __name__ == "__main__":
    unittest.main()
