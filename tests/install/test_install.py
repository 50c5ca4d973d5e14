"""End-to-end tests of installing an update into a real bundle from a loopback server, with a
real key: the forced path on a terminal (the user answers Install, the new version starts at
once with the same arguments and working directory), a download cut short and resumed, archives
that are refused (tampered, older, with a ".." entry or a link that escapes), a bundle folder the
user may not replace, a new version that dies before its main method (the next start restores
the previous one), and kill -9 at every named step of an install, each followed by a start."""

import os
import pty
import select
import shutil
import signal
import subprocess
import tarfile
import io
import unittest

import tavrel_test
from install_support import (FEED, MARKER, ArchiveHold, RoutedSiteServer, SiteServer, release,
                             remove_release, republish, set_version, tree_digest)

INSTALLED = "App 1.0.2 is installed; the application restarts with it."
NOT_INSTALLED = "The update could not be installed."
# Every step that an install passes, in order, from the download to the new version's first
# start; install/install_steps.h says how a test stops an install at one.
STEPS = ["install-chosen", "download-started", "download-half", "downloaded", "verified", "stale-removed",
         "staging-created", "extracting", "extracted", "checked", "staged-synced",
         "marker-written", "exchanged", "exchange-synced", "download-removed", "relaunch-armed",
         "quit-requested", "relaunching", "first-start-marked", "first-start-confirmed",
         "previous-removal-started", "previous-removed", "removal-marker-removed"]
# The steps of an install that downloads the version's parts instead of its archive.
PARTS_STEPS = ["install-chosen", "manifest-downloaded", "parts-downloaded", "stale-removed", "staging-created",
               "assembling", "assembled", "checked", "staged-synced", "marker-written", "exchanged",
               "exchange-synced", "relaunch-armed", "quit-requested", "relaunching", "first-start-marked",
               "first-start-confirmed", "previous-removal-started", "previous-removed", "removal-marker-removed"]


def tearDownModule():
    remove_release()


class Install(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.release = release()
        self.apps = os.path.join(self.tmp, "apps")
        os.mkdir(self.apps)
        self.bundle = os.path.join(self.apps, "App.app")
        shutil.copytree(self.release.old, self.bundle, symlinks=True)
        self.launcher = os.path.join(self.bundle, "Contents", "MacOS", "app")
        self.work = os.path.join(self.tmp, "work")
        os.mkdir(self.work)
        self.site = self.release.site
        self.server = None
        self.command_prefix = []  # what the bundle's launcher is started through

    def serve(self, site=None):
        self.server = SiteServer(site or self.site, self.release.port)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        return self.server

    def env(self, **extra):
        return tavrel_test.clean_env(XDG_STATE_HOME=os.path.join(self.tmp, "state"),
                                     XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                                     TAVREL_LOG_STDERR="1", **extra)

    def start(self, arguments, *, answer=None, env=None, pass_fds=(), user=None):
        """Starts the bundle; with `answer`, standard input is a terminal on which it is typed;
        with `user`, as that user (and group of the same number)."""
        stdin = subprocess.DEVNULL
        if answer is not None:
            master, slave = pty.openpty()
            os.write(master, answer.encode())
            self.addCleanup(os.close, master)
            stdin = slave
        process = subprocess.Popen([*self.command_prefix, self.launcher, *arguments], env=env or self.env(),
                                   cwd=self.work,
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   pass_fds=pass_fds, start_new_session=True,
                                   **({} if user is None else dict(user=user, group=user, extra_groups=[])))
        if answer is not None:
            os.close(slave)
        return process

    def run_bundle(self, arguments, **options):
        process = self.start(arguments, **options)
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            self.fail(f"the bundle did not end:\n{out.decode()}{err.decode()}")
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def forced_install(self, arguments=("print", "two words"), **options):
        return self.run_bundle(list(arguments), answer="i\n", env=self.env(FORCE_UPDATE_CHECK="1"), **options)

    def kill_at(self, step, arguments, env, answer="i\n"):
        """Starts the bundle and kills its process group once it has reached the named install step."""
        reader, writer = os.pipe()
        env = dict(env, TAVREL_INSTALL_TEST_STEPS_FD=str(writer), TAVREL_INSTALL_TEST_STOP_AT=step)
        process = self.start(arguments, answer=answer, env=env, pass_fds=(writer,))
        os.close(writer)
        seen = []
        pending = b""
        try:
            # Read as bytes arrive: a buffered reader could hold the line that the test waits
            # for while select sees an empty pipe.
            while step not in seen:
                ready, _, _ = select.select([reader], [], [], 120)
                chunk = os.read(reader, 4096) if ready else b""
                if not chunk:
                    break
                pending += chunk
                *lines, pending = pending.split(b"\n")
                seen += [line.decode() for line in lines]
        finally:
            # Killed before the pipe closes: a stop holds only while its pipe has a reader.
            os.killpg(process.pid, signal.SIGKILL)
            os.close(reader)
        process.communicate()
        self.assertIn(step, seen, f"the install never reached {step}; it passed {seen}")

    def assert_version_starts(self, version, out):
        self.assertIn(f"fixture: main {version} ", out)

    def siblings(self):
        return sorted(name for name in os.listdir(self.apps) if name != "App.app")


class TerminalInstall(Install):
    def test_install_on_the_forced_path_starts_the_new_version_at_once(self):
        self.serve()
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assertEqual(out.strip().splitlines()[-1],
                         f"fixture: main 1.0.2 args=[print, two words] cwd={self.work}", err)
        self.assertNotIn("fixture: main 1.0.1", out)  # nothing of the old version ran
        self.assertIn("Installing App 1.0.2 ...", err)  # the progress line on the terminal
        self.assertRegex(err, r"\r[0-9.]+ of [0-9.]+ MB 100%")
        self.assertIn(INSTALLED, err)
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
        self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents", MARKER)))
        # The download is gone; the next start is the new version, with nothing to install.
        self.assertEqual(os.listdir(os.path.join(self.tmp, "cache", "tavrel", "org.example.installfixture")), [])
        status, out, err = self.run_bundle(["print"], env=self.env(FORCE_UPDATE_CHECK="1"))
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)
        self.assertNotIn("A new version", err)

    def test_a_download_cut_short_resumes_where_it_stopped(self):
        server = self.serve()
        size = os.path.getsize(self.release.archive)
        server.cut_after = size // 2
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)
        archive = "/site/" + os.path.basename(self.release.archive)
        ranges = [r for path, r in server.requests if path == archive]
        self.assertEqual(ranges[0], None)
        self.assertEqual(ranges[1], f"bytes={size // 2}-")
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)

    def test_enter_cancels_a_held_download_and_the_application_starts(self):
        # The server sends the first 16 KiB of the archive and then nothing: Enter on the
        # terminal cancels, the running version starts as after Later, and the next start offers
        # the update again.
        hold = ArchiveHold(at=16384)
        server = RoutedSiteServer(self.site, self.release.port)
        server.hold = hold
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        os.write(master, b"i\n")
        process = subprocess.Popen([self.launcher, "print"], env=self.env(FORCE_UPDATE_CHECK="1"), cwd=self.work,
                                   stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        os.close(slave)
        try:
            while not hold.used and process.poll() is None:
                hold.news.wait(120)
                hold.news.clear()
            self.assertTrue(hold.used, "the archive was never asked for")
            os.write(master, b"\n")
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            self.fail(f"Enter did not end the download:\n{out.decode()}{err.decode()}")
        out, err = out.decode(errors="replace"), err.decode(errors="replace")
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("Installing App 1.0.2 ...\nPress Enter to cancel.\n", err)
        self.assertIn("The update to App 1.0.2 was not installed: The download was cancelled.", err)
        self.assert_version_starts("1.0.1", out)
        self.assertEqual(len(server.archive_requests()), 1, err)
        self.assertEqual(tree_digest(self.bundle), self.release.old_digest)
        self.assertEqual(self.siblings(), [])
        hold.release()
        status, out, err = self.run_bundle(["print"], answer="q\n", env=self.env(FORCE_UPDATE_CHECK="1"))
        self.assertIn("App 1.0.2 is now available", err)

    def test_a_bundle_the_user_cannot_replace_is_said_in_the_offer_and_nothing_is_downloaded(self):
        server = self.serve()
        if os.geteuid() == 0:
            # No folder refuses root: a bundle of another user is what root cannot replace.
            os.chown(self.bundle, 65534, 65534)
            problem = f"The application at {self.bundle} belongs to another user."
        else:
            os.chmod(self.apps, 0o555)
            self.addCleanup(os.chmod, self.apps, 0o755)
            problem = f"The folder {self.apps} that holds the application is not writable."
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.1", out)
        self.assertIn(problem + " To update, download the new version and replace the application "
                      "yourself, or ask whoever installed it.", err)
        self.assertIn("You can download it by hand from:", err)
        self.assertNotIn("Install or Later?", err)
        self.assertFalse(any(path.endswith(".tar.gz") for path, _ in server.requests))
        self.assertEqual(tree_digest(self.bundle), self.release.old_digest)


class ReadOnlyBundle(Install):
    """A bundle whose folders its user made read-only: permissions bind every user but root, so
    root runs it as the user nobody, who owns it."""

    def setUp(self):
        super().setUp()
        self.user = 65534 if os.geteuid() == 0 else None
        for folder in ("state", "cache"):
            os.mkdir(os.path.join(self.tmp, folder))
        if self.user is not None:
            os.chmod(self.tmp, 0o755)
            for top in (self.apps, self.work, os.path.join(self.tmp, "state"), os.path.join(self.tmp, "cache")):
                for root, folders, files in os.walk(top):
                    for name in [root] + [os.path.join(root, n) for n in folders + files]:
                        os.lchown(name, self.user, self.user)
        # Whatever a failure leaves read-only must not stop the temporary folder's removal.
        self.addCleanup(subprocess.run, ["chmod", "-R", "u+w", self.tmp])

    def test_a_read_only_bundle_is_updated_keeps_its_mode_and_leaves_no_previous_version(self):
        self.serve()
        for how, command in (("its own folder", ["chmod", "a-w", self.bundle]),
                             ("every folder", ["chmod", "-R", "a-w", self.bundle])):
            with self.subTest(how):
                subprocess.run(["chmod", "-R", "u+w", self.apps], check=True)
                shutil.rmtree(self.bundle)
                shutil.copytree(self.release.old, self.bundle, symlinks=True)
                if self.user is not None:
                    subprocess.run(["chown", "-R", f"{self.user}:{self.user}", self.bundle], check=True)
                subprocess.run(command, check=True)
                status, out, err = self.forced_install(["print"], user=self.user)
                self.assertEqual(status, 0, err)
                self.assertIn(INSTALLED, err)
                self.assert_version_starts("1.0.2", out)
                self.assertEqual(os.stat(self.bundle).st_mode & 0o7777, 0o555)
                # The next start finishes a removal that the first one's end cut short.
                status, out, err = self.run_bundle(["print"], user=self.user)
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.2", out)
                self.assertEqual(self.siblings(), [])


def tar_gz(entries):
    """A gzip-compressed pax tar of (name, kind, data) entries; kind is "file", "dir" or "link"."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, kind, data in entries:
            info = tarfile.TarInfo(name)
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
            elif kind == "link":
                info.type, info.linkname = tarfile.SYMTYPE, data
                archive.addfile(info)
            else:
                info.size, info.mode = len(data), 0o644
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def bundle_tar_gz(bundle):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as archive:
        archive.add(os.path.join(bundle, "Contents"), arcname="Contents")
    return buffer.getvalue()


def xwd_to_png(xwd_path, png_path):
    """Converts an xwd screen dump (ZPixmap, 24 or 32 bits a pixel) to PNG, for a person to look
    at; nothing checks the picture."""
    import struct
    import zlib
    with open(xwd_path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, colors = header[11], header[12], header[19]
    pixels = data[header_size + colors * 12:]
    step = bits_per_pixel // 8
    rows = b""
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        rows += b"\0" + b"".join(bytes((line[i + 2], line[i + 1], line[i])) for i in range(0, len(line), step))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
class DisplayInstall(Install):
    def screenshot(self, x, name):
        """With TAVREL_TEST_SCREENSHOTS set to a folder, the screen as NAME.png there."""
        folder = os.environ.get("TAVREL_TEST_SCREENSHOTS")
        if not folder or not shutil.which("xwd"):
            return
        os.makedirs(folder, exist_ok=True)
        dump = os.path.join(self.tmp, name + ".xwd")
        tavrel_test.run(["xwd", "-root", "-silent", "-out", dump], env=x.env(os.environ), timeout=30)
        xwd_to_png(dump, os.path.join(folder, name + ".png"))

    def not_started(self, process, out, steps):
        """The failure text when the new version did not start: the output, the exit status,
        standard error and the steps the install passed."""
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        rest, err = process.communicate(timeout=120)
        passed = b""
        while True:
            try:
                chunk = os.read(steps, 4096)
            except BlockingIOError:
                break
            if not chunk:
                break
            passed += chunk
        return (f"the new version did not start (exit status {process.returncode}):\n"
                f"standard output:\n{(out + rest).decode(errors='replace')}\n"
                f"standard error:\n{err.decode(errors='replace')}\n"
                f"steps passed: {passed.decode(errors='replace').split()}")

    def test_install_while_the_application_runs_quits_it_and_starts_the_new_version(self):
        self.serve()
        with tavrel_test.XServer() as x:
            # The install's named steps go to a pipe of their own, to be shown when the new
            # version does not start.
            steps, writer = os.pipe()
            self.addCleanup(os.close, steps)
            os.set_blocking(steps, False)
            env = dict(x.env(self.env()), TAVREL_INSTALL_TEST_STEPS_FD=str(writer))
            process = self.start(["check", self.tmp], env=env, pass_fds=(writer,))
            os.close(writer)
            self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
            found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     "Software Update: App"], env=x.env(os.environ), timeout=60)
            offer = found.stdout.split()[0]
            self.screenshot(x, "install-offer")
            # The buttons are Later, then Install, side by side along the bottom edge: a click in
            # the right half of that row is Install, wherever the keyboard focus is.
            geometry = tavrel_test.run(["xdotool", "getwindowgeometry", offer], env=x.env(os.environ),
                                       timeout=10).stdout
            width, height = (int(n) for n in geometry.split("Geometry:")[1].split()[0].split("x"))
            tavrel_test.run(["xdotool", "mousemove", "--sync", "--window", offer, str(width * 3 // 4),
                             str(height - 12), "click", "1"], env=x.env(os.environ), timeout=10)
            # The old version quits through its ordinary exit (its listener saves, its shutdown
            # hook runs) and the new one starts in the same process with the same arguments.
            out = b""
            while b"fixture: main 1.0.2" not in out:
                ready, _, _ = select.select([process.stdout], [], [], 120)
                chunk = os.read(process.stdout.fileno(), 4096) if ready else b""
                if not chunk:
                    self.fail(self.not_started(process, out, steps))
                out += chunk
            self.screenshot(x, "install-relaunched")
            with open(os.path.join(self.tmp, "stop"), "w"):
                pass
            rest, err = process.communicate(timeout=120)
        text = (out + rest).decode()
        lines = text.splitlines()
        self.assertEqual(process.returncode, 0, err.decode())
        self.assertEqual(lines[:4], [f"fixture: main 1.0.1 args=[check, {self.tmp}] cwd={self.work}",
                                     "fixture: saving 1.0.1", "fixture: shutdown hook 1.0.1",
                                     f"fixture: main 1.0.2 args=[check, {self.tmp}] cwd={self.work}"])
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "saved-1.0.1")))
        self.assertIn(INSTALLED, err.decode())
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)


class LostRace(Install):
    def test_a_copy_that_loses_the_install_race_starts_the_version_now_in_place(self):
        # Two forced copies of one bundle both answer Install. The one that answers second
        # finds its bundle replaced: its own folder is the previous version, which the winner's
        # first start removes. It used to start the application from there and end with "main
        # class not found"; it now starts the version at the bundle's path.
        self.serve()
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        loser = subprocess.Popen([self.launcher, "print", "loser"], env=self.env(FORCE_UPDATE_CHECK="1"),
                                 cwd=self.work, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        os.close(slave)
        self.addCleanup(lambda: loser.poll() is None and os.killpg(loser.pid, signal.SIGKILL))
        asked = b""
        while b"Install or " not in asked:
            ready, _, _ = select.select([loser.stderr], [], [], 120)
            chunk = os.read(loser.stderr.fileno(), 4096) if ready else b""
            self.assertTrue(chunk, f"the second copy never offered the update:\n{asked.decode()}")
            asked += chunk
        status, out, err = self.forced_install(["print", "winner"])
        self.assertEqual(status, 0, err)
        self.assertIn(INSTALLED, err)
        self.assertEqual(self.siblings(), [])  # the winner removed the loser's folder
        os.write(master, b"i\n")
        try:
            out, rest = loser.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(loser.pid, signal.SIGKILL)
            out, rest = loser.communicate()
        err = (asked + rest).decode(errors="replace")
        self.assertEqual(loser.returncode, 0, err)
        self.assertIn(f"The application at {self.bundle} was replaced by version 1.0.2 while this copy ran", err)
        self.assertIn(f"The application at {self.bundle} was replaced while this copy waited; the version "
                      "there starts instead.", err)
        self.assertEqual(out.decode().strip().splitlines()[-1],
                         f"fixture: main 1.0.2 args=[print, loser] cwd={self.work}", err)
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)


class RefusedInstall(Install):
    def test_refused_archives_leave_the_running_version_whole_and_it_starts(self):
        with open(self.release.archive, "rb") as f:
            published = f.read()
        tampered = bytearray(published)
        tampered[len(tampered) // 2] ^= 0xFF
        cases = [
            ("tampered", "tampered", bytes(tampered), "SHA-256"),
            ("older version", "signed", bundle_tar_gz(self.release.old),
             "The update holds version 1.0.1, not the offered 1.0.2."),
            ("dot-dot entry", "signed", tar_gz([("Contents/", "dir", b""), ("Contents/../../evil", "file", b"x")]),
             "The update's archive holds an entry that leaves the application's folder: Contents/../../evil."),
            ("escaping link", "signed", tar_gz([("Contents/", "dir", b""), ("Contents/out", "link", "../../..")]),
             "The update's archive holds a link that points outside the application's folder: Contents/out -> ../../..."),
        ]
        for name, how, data, reason in cases:
            with self.subTest(name):
                site = os.path.join(self.tmp, "site-" + name.replace(" ", "-"))
                if how == "tampered":
                    shutil.copytree(self.site, site)
                    with open(os.path.join(site, os.path.basename(self.release.archive)), "wb") as f:
                        f.write(data)
                else:
                    republish(self.release, site, data)
                self.serve(site)
                status, out, err = self.forced_install()
                self.server.__exit__(None, None, None)
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.1", out)
                self.assertIn(NOT_INSTALLED, err)
                self.assertIn(reason, err)
                self.assertEqual(tree_digest(self.bundle), self.release.old_digest)
                self.assertEqual(self.siblings(), [])
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "evil")))


class Rollback(Install):
    def broken_release_site(self):
        """A signed 1.0.2 whose main class cannot be found: it dies before its main method."""
        broken = os.path.join(self.tmp, "broken", "App.app")
        shutil.copytree(self.release.new, broken, symlinks=True)
        resources = os.path.join(broken, "Contents", "Resources")
        for name in os.listdir(resources):
            if name == "fixture.jar":
                with open(os.path.join(resources, name), "wb") as f:
                    f.write(b"not a jar")
        site = os.path.join(self.tmp, "broken-site")
        republish(self.release, site, bundle_tar_gz(broken))
        return site

    def test_a_new_version_that_dies_before_main_is_rolled_back_at_the_next_start(self):
        self.serve(self.broken_release_site())
        status, out, err = self.forced_install()
        self.assertEqual(status, 1, err)  # the new version's launch failed
        self.assertIn(INSTALLED, err)
        self.assertNotIn("fixture: main", out)
        # Said to the user in their language, logged in English.
        status, out, err = self.run_bundle(["print"], env=self.env(LANG="de_DE.UTF-8", LC_ALL=None,
                                                                   LC_MESSAGES=None))
        self.assertEqual(status, 0, err)
        self.assertIn("[quenmar.tavrel:updater] App 1.0.2 ended before it could start after an update, "
                      "so version 1.0 has been restored.\n", err)
        self.assertIn("App 1.0.2 wurde nach einem Update beendet, bevor es starten konnte; daher wurde "
                      "Version 1.0 wiederhergestellt.\n", err)
        self.assert_version_starts("1.0.1", out)
        self.assertEqual(tree_digest(self.bundle), self.release.old_digest)
        self.assertEqual(self.siblings(), [])


class KilledInstall(Install):
    """kill -9 at each named step; the bundle is then one whole version and starts."""

    def assert_starts_whole(self, step):
        digest = tree_digest(self.bundle)
        self.assertIn(digest, (self.release.old_digest, self.release.new_digest),
                      f"killed at {step}: the bundle is neither version")
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, f"killed at {step}:\n{err}")
        version = "1.0.1" if tree_digest(self.bundle) == self.release.old_digest else "1.0.2"
        self.assert_version_starts(version, out)

    def fresh_bundle(self):
        shutil.rmtree(self.apps)
        os.mkdir(self.apps)
        shutil.copytree(self.release.old, self.bundle, symlinks=True)
        shutil.rmtree(os.path.join(self.tmp, "state"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.tmp, "cache"), ignore_errors=True)

    def test_kill_at_every_step_of_an_install(self):
        self.serve()
        for step in STEPS:
            with self.subTest(step=step):
                self.fresh_bundle()
                self.kill_at(step, ["wait", self.tmp], self.env(FORCE_UPDATE_CHECK="1"))
                self.assert_starts_whole(step)

    def test_kill_at_every_step_of_an_install_from_parts(self):
        self.serve(self.release.parts_site)
        for step in PARTS_STEPS:
            with self.subTest(step=step):
                self.fresh_bundle()
                self.kill_at(step, ["wait", self.tmp], self.env(FORCE_UPDATE_CHECK="1"))
                self.assert_starts_whole(step)

    def test_kill_at_the_steps_of_a_rollback(self):
        self.serve(Rollback.broken_release_site(self))
        # The rollback's exchange, the removal of the failed version, the start of the restored one.
        for step in ("exchanged", "rolled-back", "relaunching"):
            with self.subTest(step=step):
                self.fresh_bundle()
                status, _, err = self.forced_install()
                self.assertEqual(status, 1, err)
                # The next start rolls back; it is killed at the step.
                self.kill_at(step, ["print"], self.env(), answer=None)
                digest = tree_digest(self.bundle)
                self.assertIn(digest, (self.release.old_digest, tree_digest_of_broken(self)))
                status, out, err = self.run_bundle(["print"])
                self.assertEqual(status, 0, f"killed at {step}:\n{err}")
                self.assert_version_starts("1.0.1", out)


MARGIN_MB = "67.1 MB"  # what every install leaves free: 64 MiB


def tmpfs_bytes(bundle):
    """What a copy of `bundle` takes on a tmpfs: whole pages for each file's content."""
    total = 0
    for root, folders, files in os.walk(bundle):
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                total += -(-os.path.getsize(path) // 4096) * 4096
    return total


def entry_count(bundle):
    return sum(len(folders) + len(files) for _, folders, files in os.walk(bundle)) + 1


class FullDisk(Install):
    """The bundle's folder on a small tmpfs, mounted in a mount namespace that a process of the
    test's own holds; the bundle runs in it through nsenter, and the test reaches its files
    through that process's /proc/PID/root."""

    holder = None

    def mount(self, size, inodes):
        if shutil.which("unshare") is None or shutil.which("nsenter") is None:
            self.skipTest("unshare or nsenter is not installed")
        holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             f'mount -t tmpfs -o size={size},nr_inodes={inodes},mode=755 tmpfs "$0" && echo ready && exec cat',
             self.apps], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.holder = holder
        self.addCleanup(self.unmount)
        if holder.stdout.readline() != b"ready\n":
            holder.stdin.close()
            self.skipTest("a tmpfs in a mount namespace of the test's own is not permitted here "
                          f"({holder.stderr.read().decode(errors='replace').strip()})")
        self.command_prefix = ["nsenter", "-t", str(holder.pid), "-m", "--"]
        self.inside = f"/proc/{holder.pid}/root"
        shutil.copytree(self.release.old, self.at(self.bundle), symlinks=True)

    def unmount(self):
        """Ends the process that holds the namespace, and with it the tmpfs."""
        if self.holder is not None:
            self.holder.stdin.close()
            self.holder.wait(timeout=60)
            self.holder.stdout.close()
            self.holder.stderr.close()
            self.holder = None
            self.command_prefix = []

    def at(self, path):
        """`path` as the bundle's namespace sees it."""
        return self.inside + path

    def fill(self):
        """Takes every free block and file of the tmpfs."""
        filler = self.at(os.path.join(self.apps, "filler"))
        os.mkdir(filler)
        try:
            with open(os.path.join(filler, "blocks"), "wb") as f:
                while True:
                    f.write(b"\0" * (1 << 20))
                    f.flush()
        except OSError:
            pass
        for i in range(1 << 20):
            try:
                open(os.path.join(filler, str(i)), "w").close()
            except OSError:
                break
        with self.assertRaises(OSError):
            open(os.path.join(filler, "one more"), "w").close()

    def siblings_inside(self):
        return sorted(n for n in os.listdir(self.at(self.apps)) if n.startswith(".App.app.install-"))

    def test_a_first_start_on_a_full_disk_is_recorded_and_never_rolled_back(self):
        # The update took the last free room; its new version starts and reaches main. Before,
        # recording that needed a new file, so the next start restored the old version, and the
        # next forced start installed the update again, for ever. With an older install's
        # marker (no prepared removal marker) the start is recorded by removing the marker.
        self.serve()
        room = 2 * tmpfs_bytes(self.release.old) + (96 << 20)
        for prepared in (True, False):
            with self.subTest(prepared=prepared):
                self.mount(room, 2 * entry_count(self.release.old) + 1200)
                self.kill_at("exchange-synced", ["print"], self.env(FORCE_UPDATE_CHECK="1"))
                contents = self.at(os.path.join(self.bundle, "Contents"))
                self.assertTrue(os.path.exists(os.path.join(contents, MARKER)))
                if not prepared:
                    os.remove(os.path.join(contents, MARKER + ".new"))
                self.fill()
                status, out, err = self.run_bundle(["print"])
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.2", out)
                self.assertEqual("recorded by removing its marker" in err, not prepared, err)
                status, out, err = self.run_bundle(["print"])
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.2", out)
                self.assertNotIn("has been restored", err)
                self.assertEqual(tree_digest(self.at(self.bundle)), self.release.new_digest)
                self.unmount()

    def test_an_install_that_leaves_too_little_room_is_refused_before_the_exchange(self):
        # Declared or not, an update that the disk holds only by going below the margin is
        # refused, and so is one that would leave too few files free.
        old, entries = tmpfs_bytes(self.release.old), entry_count(self.release.old)
        new = tmpfs_bytes(self.release.new)
        with open(self.release.archive, "rb") as f:
            archive = f.read()
        undeclared = os.path.join(self.tmp, "site-undeclared")
        republish(self.release, undeclared, archive, unpacked_size=None)
        cases = [
            ("declared size", self.site, old + new + (32 << 20), entries + 2000,
             rf"The update needs [0-9.]+ MB in {self.apps} and {MARGIN_MB} kept free beside it, but only "
             r"[0-9.]+ MB are free\. Free some space there and try again\."),
            ("no declared size", undeclared, old + new + (32 << 20), entries + 2000,
             rf"The update's archive expands to more than the [0-9.]+ MB that {self.apps} can take while "
             rf"{MARGIN_MB} are kept free\. Free some space there and try again\."),
            ("too few files left", self.site, old + new + (160 << 20), entries + 1000 + entries // 2,
             rf"Installing the update would leave less than {MARGIN_MB} or 1000 files free in {self.apps}, "
             r"too little for the application to run well\. Free some space there and try again\."),
        ]
        for name, site, size, inodes, reason in cases:
            with self.subTest(name):
                self.serve(site)
                self.mount(size, inodes)
                status, out, err = self.forced_install()
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.1", out)
                self.assertIn(NOT_INSTALLED, err)
                self.assertRegex(err, reason)
                self.assertEqual(tree_digest(self.at(self.bundle)), self.release.old_digest)
                self.assertEqual(self.siblings_inside(), [])
                self.server.__exit__(None, None, None)
                self.unmount()


def tree_digest_of_broken(test):
    return tree_digest(os.path.join(test.tmp, "broken", "App.app"))


if __name__ == "__main__":
    unittest.main()
