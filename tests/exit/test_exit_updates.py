"""Exit while the update machinery works: daemon threads hammer the main queue with check
requests while main returns and the launcher destroys the VM (with the update framework, whose
checks start downloads, and without it); System.exit while the feed is downloading on a URL
session worker, while the scheduler thread fires checks every few milliseconds, while a check's
outcome is being shown, and while the framework's update offer is up on a virtual display; and
the forced update path's own exit(0) on the main thread while the framework's workers still run.
Every run must end with its status, without a crash or a hang."""

import os
import plistlib
import shutil
import sys
import tempfile
import time
import unittest

import tavrel_test
from exit_support import (RUN_TIMEOUT, TRACE_START, ExitCaseMixin, display_env, on_display, pack_bundle, repeat,
                          run_once, trace_without_alert_text, wait_for_window)

sys.path.insert(0, os.path.join(tavrel_test.SOURCE_DIR, "tests", "updates"))
from update_server import Response, UpdateServer  # noqa: E402

FEED_PATH = "/updates/appcast.xml"
APPCAST_1_0 = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <title>Exit</title>
    <item>
      <title>Version 1.0</title>
      <tavrel:version>1.0</tavrel:version>
    </item>
  </channel>
</rss>
"""
APPCAST_2_0 = APPCAST_1_0.replace("1.0", "2.0")
METADATA_PATH = "/updates/metadata.properties"
METADATA_2_0 = "app.version=2.0\napp.revision=0\n"


def set_check_interval(launcher, seconds):
    """Writes a fractional check interval, which tavrel-pack does not offer, into Info.plist."""
    path = os.path.join(os.path.dirname(os.path.dirname(launcher)), "Info.plist")
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    plist["TavrelCheckInterval"] = float(seconds)
    with open(path, "wb") as f:
        plistlib.dump(plist, f)


class ExitDuringUpdates(ExitCaseMixin, unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.env = tavrel_test.clean_env()

    def serve(self, delay=0.0, appcast=APPCAST_1_0, metadata=None):
        server = UpdateServer()
        server.routes[FEED_PATH] = Response(200, appcast, delay, "application/rss+xml")
        if metadata is not None:
            server.routes[METADATA_PATH] = Response(200, metadata, delay, "application/rss+xml")
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def test_check_requests_while_the_vm_is_destroyed(self):
        server = self.serve()
        launchers = {
            "framework": pack_bundle(self.tmp, "Hammer", console=False, feed_url=server.url(FEED_PATH)),
            "framework, main thread": pack_bundle(self.tmp, "HammerMain", console=False, feed_url=server.url(FEED_PATH),
                                                  run_on_main_thread=True),
            "no framework": pack_bundle(self.tmp, "HammerBare", console=False),
        }
        for kind, launcher in launchers.items():
            with self.subTest(kind=kind, end="main returns"):
                # Main returns after 0 to 390 ms of requests from two daemon threads.
                runs = repeat(lambda i: run_once([launcher, "hammer-checks", "2", str(10 * i)], self.env, self.tmp))
                self.assertRuns(runs, {0})
            with self.subTest(kind=kind, end="System.exit"):
                runs = repeat(lambda i: run_once([launcher, "hammer-then-exit", "3", "2", str(10 * i)], self.env,
                                                 self.tmp))
                self.assertRuns(runs, {3})
        self.assertGreater(server.paths().count(FEED_PATH), 0, "no check ever reached the feed")

    def exit_once_the_feed_is_asked(self, server, launcher, requests):
        """One run that exits once the feed has had `requests` more requests; it must end with
        its status, and those requests must have come."""
        flag = os.path.join(self.tmp, "feed-asked")
        before = server.paths().count(FEED_PATH)

        def go_on_once_asked(process, output):
            deadline = time.monotonic() + RUN_TIMEOUT
            while server.paths().count(FEED_PATH) < before + requests:
                if process.poll() is not None or time.monotonic() > deadline:
                    return f"the feed had {server.paths().count(FEED_PATH) - before} requests, not {requests}"
                time.sleep(0.01)
            with open(flag, "w"):
                pass
            return None

        run = run_once([launcher, "exit-on-file", flag, "8"], self.env, self.tmp, during=go_on_once_asked)
        self.assertEqual((run.status, run.notes), (8, []), run.describe())

    def test_exit_while_the_feed_downloads(self):
        # The server holds each answer for 0.3 s, so that exits from 0 to 0.4 s after main
        # started land before, during and after the automatic check's transfer; one more run
        # exits once the request has reached the server, while it holds the answer.
        server = self.serve(delay=0.3)
        launcher = pack_bundle(self.tmp, "Download", console=False, feed_url=server.url(FEED_PATH))
        runs = repeat(lambda i: run_once([launcher, "sleep-then-exit", "8", str(10 * i)], self.env, self.tmp))
        self.assertRuns(runs, {8})
        self.exit_once_the_feed_is_asked(server, launcher, 1)

    def test_exit_while_the_scheduler_fires(self):
        # A check every 5 ms: the scheduler thread, URL session workers and the main thread's
        # work on outcomes all run when the exit comes.
        server = self.serve()
        launcher = pack_bundle(self.tmp, "Scheduled", console=False, feed_url=server.url(FEED_PATH))
        set_check_interval(launcher, 0.005)
        runs = repeat(lambda i: run_once([launcher, "sleep-then-exit", "8", str(10 * i)], self.env, self.tmp))
        self.assertRuns(runs, {8})
        # One more run exits once its checks have come again and again.
        self.exit_once_the_feed_is_asked(server, launcher, 3)

    def test_exit_while_a_user_check_shows_its_outcome(self):
        # Without a display the outcome goes to standard error, written by the main thread
        # while the exit runs.
        server = self.serve()
        launcher = pack_bundle(self.tmp, "UserCheck", console=False, feed_url=server.url(FEED_PATH))
        runs = repeat(lambda i: run_once([launcher, "check-then-exit", "8", str(5 * i)], self.env, self.tmp))
        self.assertRuns(runs, {8})

    def test_the_quit_for_an_update_waits_for_its_listeners_when_main_returns(self):
        # The application's main returns while a listener saves: DestroyJavaVM must wait for the
        # quit's thread, which is no daemon even though the launcher's is.
        launcher = pack_bundle(self.tmp, "Quit", console=False)

        def run(i):
            go = os.path.join(self.tmp, f"go-{i}")

            def save_once_started(process, output):
                if not output.wait_for("out", "listener started\n"):
                    return "the listener never started"
                with open(go, "w"):
                    pass
                return None

            return run_once([launcher, "quit-for-update-as-main-returns", go], self.env, self.tmp,
                            during=save_once_started)

        def saved(run):
            if run.notes or run.stdout != "listener started\nlistener saved\n":
                return f"the listener did not finish: standard output {run.stdout!r}"
            return None

        self.assertRuns(repeat(run), {0}, saved)

    def test_forced_update_path_then_starts_the_application(self):
        # A newer published version in aggressive-update mode: the update offer first (logged and
        # declined: no display, and standard input is no terminal), then the application, which
        # ends with exit(9) while the controller's automatic check and its scheduler may still run.
        server = self.serve(appcast=APPCAST_2_0, metadata=METADATA_2_0)
        launcher = pack_bundle(self.tmp, "Forced", console=False, feed_url=server.url(FEED_PATH),
                               aggressive=True)

        def offered(run):
            if "[quenmar.tavrel:updater] Forced 2.0 is available; this is " not in run.stderr:
                return "the update offer was not logged"
            return None

        env = dict(self.env, TAVREL_LOG_STDERR="1")
        runs = repeat(lambda i: run_once([launcher, "exit-in-main", "9"], env, self.tmp))
        self.assertRuns(runs, {9}, offered)

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_exit_while_the_update_offer_shows(self):
        # The automatic check finds 2.0 and the main thread shows the offer in a GTK dialog,
        # which nobody answers, while the application ends: through System.exit 0 to 0.8 s
        # after main started, by returning (the launcher exits after DestroyJavaVM), or by
        # throwing and then System.exit while the alert waits.
        server = self.serve(appcast=APPCAST_2_0)
        launcher = pack_bundle(self.tmp, "Offer", console=False, feed_url=server.url(FEED_PATH))
        with tavrel_test.XServer() as x:
            env = display_env(x)
            with self.subTest(end="System.exit"):
                runs = repeat(lambda i: on_display(lambda: run_once([launcher, "sleep-then-exit", "8", str(20 * i)],
                                                                    env, self.tmp)))
                self.assertRuns(runs, {8})
            # Main returns, or throws so that the alert waits in the main queue behind the
            # offer; the application's exit comes once the offer shows and the stack trace,
            # written just before the alert is queued, is on standard error.
            ends = {"main returns": (lambda flags: ["wait-then-return", flags[0]], {0}, None),
                    "alert pending": (lambda flags: ["wait-throw-exit", flags[0], "4", flags[1]], {4},
                                      trace_without_alert_text)}
            for end, (arguments, statuses, check) in ends.items():
                with self.subTest(end=end):
                    def attempt(i):
                        flags = [os.path.join(self.tmp, f"{what}-{end}-{i}") for what in ("offered", "traced")]
                        for flag in flags:
                            if os.path.exists(flag):
                                os.remove(flag)  # left by an attempt that did not reach the display

                        def go_on_once_shown(process, output):
                            complaint = wait_for_window(x, process)
                            if complaint:
                                process.kill()
                                return complaint
                            with open(flags[0], "w"):
                                pass
                            if check is None:
                                return None
                            if not output.wait_for("err", TRACE_START):
                                return "the stack trace never came on standard error"
                            with open(flags[1], "w"):
                                pass
                            return None

                        return run_once([launcher, *arguments(flags)], env, self.tmp, during=go_on_once_shown)

                    self.assertRuns(repeat(lambda i: on_display(lambda: attempt(i))), statuses, check)


if __name__ == "__main__":
    unittest.main()
