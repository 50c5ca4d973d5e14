"""End-to-end tests of updates downloaded in the background (TavrelDownloadInBackground): an
automatic check that finds 1.0.2 downloads it (the full archive, or the parts its plan names)
while 1.0.1 runs, and only then offers it as ready; Install then downloads nothing more and
starts 1.0.2; a download stopped by the application's end resumes at the next start."""

import hashlib
import os
import plistlib
import select
import shutil
import signal
import subprocess
import unittest

import tavrel_test
import test_install
from install_support import IDENTIFIER, remove_release, tree_digest

READY = "App 1.0.2 is ready to install; this is 1.0."
AVAILABLE = "App 1.0.2 is available; this is 1.0."
AT_QUIT = "App 1.0.2 is installed when App quits."
INSTALLED_AT_END = "App 1.0.2 is installed; it starts the next time."
NOT_INSTALLED_AT_END = "The update to App 1.0.2 was not installed at the application's end: "
NOT_DOWNLOADED = "The update to App 1.0.2 was not downloaded in the background: "


def tearDownModule():
    remove_release()


class Background(test_install.Install):
    def setUp(self):
        super().setUp()
        path = os.path.join(self.bundle, "Contents", "Info.plist")
        with open(path, "rb") as f:
            plist = plistlib.load(f)
        plist["TavrelDownloadInBackground"] = True
        plist["TavrelFirstCheckDelay"] = 0
        with open(path, "wb") as f:
            plistlib.dump(plist, f)
        self.cache = os.path.join(self.tmp, "cache", "tavrel", IDENTIFIER)
        with open(self.release.archive, "rb") as f:
            archive = f.read()
        self.archive_length = len(archive)
        self.partial = os.path.join(self.cache, hashlib.sha256(archive).hexdigest() + ".partial")

    def read_until(self, process, stream, wanted):
        """Reads `stream` until one of `wanted` has appeared; returns what was read."""
        text = b""
        while not any(w.encode() in text for w in wanted):
            ready, _, _ = select.select([stream], [], [], 120)
            chunk = os.read(stream.fileno(), 65536) if ready else b""
            if not chunk:
                os.killpg(process.pid, signal.SIGKILL)
                _, rest = process.communicate()
                self.fail(f"none of {wanted} appeared:\n{text.decode(errors='replace')}"
                          f"{rest.decode(errors='replace')}")
            text += chunk
        return text.decode(errors="replace")

    def start_waiting(self, env=None):
        process = self.start(["wait", self.tmp], env=env)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process

    def stop(self, process):
        """Lets the application end; returns the rest of standard output and standard error."""
        with open(os.path.join(self.tmp, "stop"), "w"):
            pass
        out, err = process.communicate(timeout=120)
        os.remove(os.path.join(self.tmp, "stop"))
        return out.decode(errors="replace"), err.decode(errors="replace")

    def downloads(self, server):
        return [path for path, _ in server.requests if not path.endswith(("appcast.xml", "metadata.properties"))]


class ReadyOffer(Background):
    def test_the_offer_follows_the_download_and_says_the_update_is_ready(self):
        cases = [
            # (site, what the cache holds once the offer is made)
            ("the full archive", lambda: self.release.site,
             lambda: self.assertEqual(os.path.getsize(self.partial), self.archive_length)),
            ("the parts", lambda: self.release.parts_site,
             lambda: self.assertEqual([n for n in os.listdir(self.cache) if n.endswith(".parts")],
                                      [os.path.basename(self.partial)[:-len(".partial")] + ".parts"])),
        ]
        for name, site, kept in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache, ignore_errors=True)
                server = self.serve(site())
                try:
                    process = self.start_waiting()
                    err = self.read_until(process, process.stderr, [READY, NOT_DOWNLOADED, AVAILABLE])
                    # Read while the application still runs: the download was over before the offer.
                    self.assertIn(READY, err)
                    self.assertNotIn(AVAILABLE, err)
                    kept()
                    self.assertTrue(self.downloads(server), "nothing was downloaded")
                    out, rest = self.stop(process)
                    self.assertEqual(process.returncode, 0, err + rest)
                    self.assertIn("fixture: done 1.0.1", out)
                    self.assertEqual(self.siblings(), [], "nothing is staged before Install")
                finally:
                    if process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.communicate()
                    server.__exit__(None, None, None)

    def test_a_download_that_fails_leaves_the_application_running_and_the_next_start_tries_again(self):
        empty = os.path.join(self.tmp, "empty-site")
        os.mkdir(empty)
        for name in ("appcast.xml", "metadata.properties"):
            shutil.copy(os.path.join(self.release.site, name), empty)
        self.serve(empty)
        process = self.start_waiting()
        err = self.read_until(process, process.stderr, [NOT_DOWNLOADED, READY, AVAILABLE])
        self.assertIn(NOT_DOWNLOADED, err)
        self.assertIn("The next automatic check tries again.", err)
        self.assertNotIn(READY, err)
        out, rest = self.stop(process)
        self.assertEqual(process.returncode, 0, err + rest)
        self.assertIn("fixture: done 1.0.1", out)


class ResumedDownload(Background):
    def test_a_download_stopped_by_the_application_s_end_resumes_at_the_next_start(self):
        held = 65536
        server = self.serve()
        server.hold_after = held
        process = self.start_waiting()
        self.assertTrue(server.holding.wait(120), "the archive was never asked for")
        # The bytes sent before the hold reach the partial file while the application runs.
        for _ in range(6000):
            if os.path.exists(self.partial) and os.path.getsize(self.partial) >= held:
                break
            select.select([], [], [], 0.02)
        self.assertEqual(os.path.getsize(self.partial), held)
        out, err = self.stop(process)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("fixture: done 1.0.1", out)
        self.assertNotIn(READY, err)
        self.server.__exit__(None, None, None)
        self.assertEqual(os.path.getsize(self.partial), held, "the partial download is kept")

        server = self.serve()
        process = self.start_waiting()
        err = self.read_until(process, process.stderr, [READY, NOT_DOWNLOADED, AVAILABLE])
        self.assertIn(READY, err)
        archive = "/site/" + os.path.basename(self.release.archive)
        self.assertEqual([(path, rng) for path, rng in server.requests if path == archive],
                         [(archive, f"bytes={held}-")])
        self.assertEqual(os.path.getsize(self.partial), self.archive_length)
        self.stop(process)
        self.assertEqual(process.returncode, 0)


@unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
class ReadyInstall(Background):
    def test_install_of_a_ready_update_downloads_nothing_and_starts_the_new_version(self):
        server = self.serve()
        with tavrel_test.XServer() as x:
            process = self.start_waiting(env=x.env(self.env()))
            found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     "Software Update: App"], env=x.env(os.environ), timeout=120)
            offer = found.stdout.split()[0]
            # The offer opens once the archive is whole in the cache.
            self.assertEqual(os.path.getsize(self.partial), self.archive_length)
            # From now on the site answers nothing: Install can use only what is downloaded.
            self.server.__exit__(None, None, None)
            empty = os.path.join(self.tmp, "nothing")
            os.mkdir(empty)
            server = self.serve(empty)
            geometry = tavrel_test.run(["xdotool", "getwindowgeometry", offer], env=x.env(os.environ),
                                       timeout=10).stdout
            width, height = (int(n) for n in geometry.split("Geometry:")[1].split()[0].split("x"))
            tavrel_test.run(["xdotool", "mousemove", "--sync", "--window", offer, str(width * 3 // 4),
                             str(height - 12), "click", "1"], env=x.env(os.environ), timeout=10)
            out = self.read_until(process, process.stdout, ["fixture: main 1.0.2"])
            with open(os.path.join(self.tmp, "stop"), "w"):
                pass
            rest, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, err.decode())
        self.assertEqual(server.requests, [])
        lines = (out + rest.decode()).splitlines()
        self.assertEqual(lines[:4], [f"fixture: main 1.0.1 args=[wait, {self.tmp}] cwd={self.work}",
                                     "fixture: saving 1.0.1", "fixture: shutdown hook 1.0.1",
                                     f"fixture: main 1.0.2 args=[wait, {self.tmp}] cwd={self.work}"])

    def quit_after_choosing_install_when_i_quit(self, before_end=None):
        """Starts the bundle, chooses "Install when I quit" in the ready offer (the site then
        answers nothing more), runs `before_end`, lets the application end; returns its exit
        status, both streams in one text, and the server's requests after the choice."""
        self.serve()
        with tavrel_test.XServer() as x:
            # One pipe for both streams, so that their lines keep the order they were written in.
            process = subprocess.Popen([self.launcher, "wait", self.tmp], env=x.env(self.env()), cwd=self.work,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
            found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     "Software Update: App"], env=x.env(os.environ), timeout=120)
            offer = found.stdout.split()[0]
            self.server.__exit__(None, None, None)
            empty = os.path.join(self.tmp, "nothing")
            os.makedirs(empty, exist_ok=True)
            server = self.serve(empty)
            # The keyboard starts on Install, the default; the button before it is "Install when
            # I quit". Keys go to the window under the pointer (there is no window manager).
            tavrel_test.run(["xdotool", "mousemove", "--sync", "--window", offer, "20", "20",
                             "key", "shift+Tab", "space"], env=x.env(os.environ), timeout=10)
            text = self.read_until(process, process.stdout, [AT_QUIT, "fixture: main 1.0.2"])
            self.assertIn(AT_QUIT, text)
            self.assertEqual(self.siblings(), [], "nothing is installed before the end")
            if before_end:
                before_end()
            with open(os.path.join(self.tmp, "stop"), "w"):
                pass
            rest, _ = process.communicate(timeout=120)
            os.remove(os.path.join(self.tmp, "stop"))
        self.server.__exit__(None, None, None)
        return process.returncode, text + rest.decode(errors="replace"), server.requests

    def test_install_when_i_quit_applies_the_update_at_the_application_s_end(self):
        status, text, requests = self.quit_after_choosing_install_when_i_quit()
        self.assertEqual(status, 0, text)
        self.assertEqual(requests, [])
        self.assertNotIn("fixture: main 1.0.2", text, "the application is not started again")
        # Installed after the Java side has ended: its shutdown hook had run.
        self.assertLess(text.index("fixture: shutdown hook 1.0.1"), text.index(INSTALLED_AT_END), text)
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)

    def test_an_install_at_the_end_that_fails_keeps_the_running_version(self):
        before = tree_digest(self.bundle)
        # The download is gone by the end (a cache cleaner, say): nothing is downloaded then.
        status, text, requests = self.quit_after_choosing_install_when_i_quit(
            before_end=lambda: shutil.rmtree(self.cache))
        self.assertEqual(status, 0, text)
        self.assertEqual(requests, [])
        self.assertIn(NOT_INSTALLED_AT_END, text)
        self.assertIn("it was not downloaded whole before the application's end.", text)
        self.assertNotIn(INSTALLED_AT_END, text)
        self.assertEqual(tree_digest(self.bundle), before)
        self.assertEqual(self.siblings(), [])
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.1", out)

if __name__ == "__main__":
    unittest.main()
