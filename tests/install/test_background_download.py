"""End-to-end tests of updates downloaded in the background (TavrelDownloadInBackground): an
automatic check that finds 1.0.2 downloads it (the full archive, or the parts its plan names)
while 1.0.1 runs, stages and checks it beside the bundle, and only then offers it as ready;
Install then exchanges that staged version in (downloading and assembling nothing) and starts
1.0.2; a staged version that changed since, or one left from another run or version, is not
used; a download stopped by the application's end resumes at the next start; kill -9 at the
steps of the staging and of the Install that uses it leaves a bundle that starts."""

import hashlib
import os
import plistlib
import select
import shutil
import signal
import stat
import subprocess
import unittest

import tavrel_test
import test_install
from install_support import IDENTIFIER, remove_release, tree_digest

NOT_USED = "The update's staged copy is not used: "
# Steps of an install that stages the version itself; an install of a staged version has none.
STAGING_STEPS = ("manifest-downloaded", "staging-created", "assembling", "assembled", "extracting",
                 "extracted", "staged-synced", "marker-written")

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
        self.ask_for_background_download()
        self.cache = os.path.join(self.tmp, "cache", "tavrel", IDENTIFIER)
        with open(self.release.archive, "rb") as f:
            archive = f.read()
        self.archive_length = len(archive)
        self.sha256 = hashlib.sha256(archive).hexdigest()
        self.partial = os.path.join(self.cache, self.sha256 + ".partial")
        self.record = os.path.join(self.cache, self.sha256 + ".staged")

    def fresh_bundle(self):
        """1.0.1 again, as the set-up leaves it, with no cache, state, sibling or server (two
        servers on one port would take each other's connections)."""
        if self.server is not None:
            self.server.__exit__(None, None, None)
        shutil.rmtree(self.apps)
        os.mkdir(self.apps)
        shutil.copytree(self.release.old, self.bundle, symlinks=True)
        self.ask_for_background_download()
        shutil.rmtree(os.path.join(self.tmp, "state"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.tmp, "cache"), ignore_errors=True)

    def ask_for_background_download(self):
        path = os.path.join(self.bundle, "Contents", "Info.plist")
        with open(path, "rb") as f:
            plist = plistlib.load(f)
        plist["TavrelDownloadInBackground"] = True
        plist["TavrelFirstCheckDelay"] = 0
        with open(path, "wb") as f:
            plistlib.dump(plist, f)
        self.old_digest = tree_digest(self.bundle)  # 1.0.1 with the setting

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

    def start_waiting(self, env=None, pass_fds=()):
        process = self.start(["wait", self.tmp], env=env, pass_fds=pass_fds)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process

    def read_steps(self, reader, after):
        """The named steps on the pipe `reader` that follow the step `after`, once every writer
        is gone."""
        steps = b""
        while chunk := os.read(reader, 65536):
            steps += chunk
        os.close(reader)
        names = steps.decode().split()
        self.assertIn(after, names)
        return names[names.index(after) + 1:]

    def assert_staged_version_used(self, steps):
        self.assertIn("staged-found", steps)
        self.assertEqual([s for s in steps if s in STAGING_STEPS], [], steps)

    def stop(self, process):
        """Lets the application end; returns the rest of standard output and standard error."""
        with open(os.path.join(self.tmp, "stop"), "w"):
            pass
        out, err = process.communicate(timeout=120)
        os.remove(os.path.join(self.tmp, "stop"))
        return out.decode(errors="replace"), err.decode(errors="replace")

    def downloads(self, server):
        return [path for path, _ in server.requests if not path.endswith(("appcast.xml", "metadata.properties"))]

    def prepare(self, site=None):
        """Lets 1.0.1 download and stage 1.0.2 in the background, then end; returns the staged
        sibling's path."""
        self.serve(site)
        process = self.start_waiting()
        err = self.read_until(process, process.stderr, [READY, NOT_DOWNLOADED, AVAILABLE])
        out, rest = self.stop(process)
        self.server.__exit__(None, None, None)
        self.assertIn(READY, err, err + rest)
        self.assertEqual(process.returncode, 0, err + rest)
        self.assertEqual(len(self.siblings()), 1, "one version is staged")
        return os.path.join(self.apps, self.siblings()[0])

    def serve_feed_only(self, site):
        """Serves the site's feed and nothing else: Install can use only what is kept."""
        feed_only = os.path.join(self.tmp, "feed-only")
        shutil.rmtree(feed_only, ignore_errors=True)
        os.mkdir(feed_only)
        for name in ("appcast.xml", "metadata.properties"):
            shutil.copy(os.path.join(site, name), feed_only)
        return self.serve(feed_only)

    def forced_install_with_steps(self):
        """Install answered on the forced path; returns the status, both streams and the named
        steps of the install."""
        reader, writer = os.pipe()
        try:
            status, out, err = self.run_bundle(
                ["print"], answer="i\n", env=self.env(FORCE_UPDATE_CHECK="1", TAVREL_INSTALL_TEST_STEPS_FD=str(writer)),
                pass_fds=(writer,))
        finally:
            os.close(writer)
        steps = b""
        while chunk := os.read(reader, 65536):
            steps += chunk
        os.close(reader)
        return status, out, err, steps.decode().split()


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
                self.fresh_bundle()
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
                    # 1.0.2 is staged beside the bundle, which is still 1.0.1.
                    self.assertEqual(tree_digest(self.bundle), self.old_digest)
                    self.assertEqual(len(self.siblings()), 1)
                    self.assertEqual(tree_digest(os.path.join(self.apps, self.siblings()[0])),
                                     self.release.new_digest)
                    self.assertTrue(os.path.isfile(self.record), "the staged version is recorded")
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
            reader, writer = os.pipe()
            process = self.start_waiting(env=x.env(self.env(TAVREL_INSTALL_TEST_STEPS_FD=str(writer))),
                                         pass_fds=(writer,))
            os.close(writer)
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
        # The version staged in the background was exchanged in as it was.
        self.assert_staged_version_used(self.read_steps(reader, "install-chosen"))
        lines = (out + rest.decode()).splitlines()
        self.assertEqual(lines[:4], [f"fixture: main 1.0.1 args=[wait, {self.tmp}] cwd={self.work}",
                                     "fixture: saving 1.0.1", "fixture: shutdown hook 1.0.1",
                                     f"fixture: main 1.0.2 args=[wait, {self.tmp}] cwd={self.work}"])

    def quit_after_choosing_install_when_i_quit(self, before_end=None):
        """Starts the bundle, chooses "Install when I quit" in the ready offer (the site then
        answers nothing more), runs `before_end`, lets the application end; returns its exit
        status, both streams in one text, the server's requests after the choice, and the
        install's named steps at the end."""
        self.serve()
        with tavrel_test.XServer() as x:
            # One pipe for both streams, so that their lines keep the order they were written in.
            reader, writer = os.pipe()
            process = subprocess.Popen([self.launcher, "wait", self.tmp],
                                       env=x.env(self.env(TAVREL_INSTALL_TEST_STEPS_FD=str(writer))), cwd=self.work,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       start_new_session=True, pass_fds=(writer,))
            os.close(writer)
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
            self.assertEqual(tree_digest(self.bundle), self.old_digest, "nothing is installed before the end")
            if before_end:
                before_end()
            with open(os.path.join(self.tmp, "stop"), "w"):
                pass
            rest, _ = process.communicate(timeout=120)
            os.remove(os.path.join(self.tmp, "stop"))
        self.server.__exit__(None, None, None)
        return (process.returncode, text + rest.decode(errors="replace"), server.requests,
                self.read_steps(reader, "end-work-started"))

    def test_install_when_i_quit_applies_the_update_at_the_application_s_end(self):
        status, text, requests, steps = self.quit_after_choosing_install_when_i_quit()
        self.assertEqual(status, 0, text)
        self.assertEqual(requests, [])
        self.assert_staged_version_used(steps)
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
        status, text, requests, steps = self.quit_after_choosing_install_when_i_quit(
            before_end=lambda: shutil.rmtree(self.cache))
        self.assertNotIn("staged-found", steps, "without its record the staged version is not used")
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


def unshared_file(folder):
    """The largest regular file under `folder` that no other path links to: one the staging wrote
    itself, so that changing it changes nothing of the running bundle."""
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            status = os.lstat(os.path.join(root, name))
            if stat.S_ISREG(status.st_mode) and status.st_nlink == 1 and status.st_size > 0:
                found.append((status.st_size, os.path.join(root, name)))
    return max(found)[1]


def change_one_byte(folder):
    """Changes one byte in the middle of a staged file and gives it back its modification time."""
    path = unshared_file(folder)
    status = os.lstat(path)
    os.chmod(path, status.st_mode | stat.S_IWUSR)
    with open(path, "r+b") as f:
        f.seek(status.st_size // 2)
        byte = f.read(1)
        f.seek(status.st_size // 2)
        f.write(bytes([byte[0] ^ 0x01]))
    os.chmod(path, status.st_mode)
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))


def add_a_file(folder):
    resources = os.path.join(folder, "Contents", "Resources")
    mode = os.lstat(resources).st_mode
    os.chmod(resources, mode | stat.S_IWUSR)
    with open(os.path.join(resources, "added.txt"), "w") as f:
        f.write("not part of 1.0.2\n")
    os.chmod(resources, mode)


class StagedInstall(Background):
    def test_install_exchanges_the_staged_version_in_and_assembles_nothing(self):
        for name, site in (("the full archive", self.release.site), ("the parts", self.release.parts_site)):
            with self.subTest(name):
                self.fresh_bundle()
                staged = self.prepare(site)
                server = self.serve_feed_only(site)
                status, out, err, steps = self.forced_install_with_steps()
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.2", out)
                self.assertEqual(self.downloads(server), [])
                self.assertIn("staged-found", steps)
                self.assertEqual([s for s in steps if s in STAGING_STEPS], [], steps)
                self.assertNotIn(NOT_USED, err)
                self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
                self.assertNotIn(os.path.basename(staged), self.siblings(), "the staged folder became the bundle")
                self.assertEqual(os.listdir(self.cache), [], "the downloads and the record are removed")

    def test_a_staged_version_that_changed_is_not_used_and_the_install_stages_it_again(self):
        cases = [
            ("one byte changed in a staged file", change_one_byte, "has changed since it was checked"),
            ("a file added", add_a_file, "has changed since it was checked"),
            ("the record names another version",
             lambda folder: self.rewrite_record("version=1.0.2\n", "version=1.0.3\n"),
             "it was staged for another version or bundle"),
        ]
        for name, alter, why in cases:
            with self.subTest(name):
                self.fresh_bundle()
                staged = self.prepare(self.release.parts_site)
                alter(staged)
                server = self.serve_feed_only(self.release.parts_site)
                status, out, err, steps = self.forced_install_with_steps()
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.2", out)
                self.assertEqual(err.count(NOT_USED), 1, err)
                self.assertIn(why, err)
                # Staged again from the kept parts, with every check; nothing downloaded.
                self.assertIn("assembled", steps)
                self.assertNotIn("staged-found", steps)
                self.assertEqual(self.downloads(server), [])
                self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
                self.assertNotIn(os.path.basename(staged), self.siblings())

    def rewrite_record(self, old, new):
        with open(self.record) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(self.record, "w") as f:
            f.write(text.replace(old, new))

    def test_a_staged_version_left_from_an_earlier_run_is_removed_at_the_next_start(self):
        cases = [
            ("its record is gone", lambda: os.remove(self.record)),
            ("its record names another version",
             lambda: self.rewrite_record("version=1.0.2\n", "version=1.0.3\n")),
        ]
        for name, alter in cases:
            with self.subTest(name):
                self.fresh_bundle()
                earlier = os.path.basename(self.prepare(self.release.parts_site))
                alter()
                # The next start stages 1.0.2 again and removes the earlier staging.
                later = os.path.basename(self.prepare(self.release.parts_site))
                self.assertNotEqual(later, earlier)
                self.assertEqual(self.siblings(), [later])
                self.assertEqual(tree_digest(self.bundle), self.old_digest)

    def test_the_next_start_keeps_a_staged_version_that_is_intact(self):
        staged = os.path.basename(self.prepare(self.release.parts_site))
        server = self.serve(self.release.parts_site)
        reader, writer = os.pipe()
        process = self.start(["wait", self.tmp], env=self.env(TAVREL_INSTALL_TEST_STEPS_FD=str(writer)),
                             pass_fds=(writer,))
        os.close(writer)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        err = self.read_until(process, process.stderr, [READY, NOT_DOWNLOADED, AVAILABLE])
        self.assertIn(READY, err)
        self.stop(process)
        steps = b""
        while chunk := os.read(reader, 65536):
            steps += chunk
        os.close(reader)
        self.assertIn("staged-found", steps.decode().split())
        self.assertEqual(self.siblings(), [staged])
        self.assertEqual(self.downloads(server), [])


class KilledStagedInstall(Background):
    """kill -9 at the steps of a staging in the background and at those of the Install that uses
    it (the steps the kill tests of test_install.py do not pass); the bundle then starts whole."""

    def assert_starts_whole(self, step):
        digest = tree_digest(self.bundle)
        self.assertIn(digest, (self.old_digest, self.release.new_digest),
                      f"killed at {step}: the bundle is neither version")
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, f"killed at {step}:\n{err}")
        self.assert_version_starts("1.0.1" if digest == self.old_digest else "1.0.2", out)

    def test_kill_at_the_steps_of_a_staging_in_the_background(self):
        for step in ("parts-downloaded", "staging-created", "assembled", "marker-written", "staged-recorded"):
            with self.subTest(step=step):
                self.fresh_bundle()
                self.serve(self.release.parts_site)
                self.kill_at(step, ["wait", self.tmp], self.env(), answer=None)
                self.assert_starts_whole(step)

    def test_kill_at_the_steps_of_an_install_of_a_staged_version(self):
        for step in ("staged-found", "stale-removed", "checked", "exchanged", "exchange-synced",
                     "relaunching", "first-start-confirmed"):
            with self.subTest(step=step):
                self.fresh_bundle()
                self.prepare(self.release.parts_site)
                self.serve_feed_only(self.release.parts_site)
                self.kill_at(step, ["wait", self.tmp], self.env(FORCE_UPDATE_CHECK="1"))
                self.server.__exit__(None, None, None)
                self.assert_starts_whole(step)


if __name__ == "__main__":
    unittest.main()
