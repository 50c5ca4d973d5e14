"""End-to-end tests of what follows an install, with the release of install_support: a new
version that ends at once after its first start leaves no hidden sibling behind for good (and the
user's folders that only look like one stay), a version that failed to start and was rolled back
is not offered again by automatic checks but is by a check the user asks for (saying so), while a
newer version is offered as usual, and a staged version whose launcher carries a damaged block is
refused before the exchange."""

import os
import plistlib
import select
import shutil
import signal

import tavrel_test
import test_install
from install_support import IDENTIFIER, MARKER, remove_release, republish, set_version, tree_digest

FAILED_NOTE = ("This version failed to start when it was installed last time, so the version you have "
               "was restored.")
NOT_OFFERED = ("App 1.0.2 is not offered: it failed to start when it was installed last time. Check for "
               "updates to install it all the same.")


def tearDownModule():
    remove_release()


def copy_bundle(source, destination):
    shutil.copytree(source, destination, symlinks=True)
    return tree_digest(destination)


class QuickExit(test_install.Install):
    def user_lookalikes(self):
        """Folders of the user's beside the bundle that only look like what an install leaves, by
        name: each with its digest (a link: its target's)."""
        outside = os.path.join(self.tmp, "outside", "App.app")
        made = {
            ".App.app.install-backup-2024": copy_bundle(self.release.old, os.path.join(self.apps, ".App.app.install-backup-2024")),
            "App.app.install-Ab12Cd": copy_bundle(self.release.old, os.path.join(self.apps, "App.app.install-Ab12Cd")),
            ".App.app.install": copy_bundle(self.release.old, os.path.join(self.apps, ".App.app.install")),
        }
        notes = os.path.join(self.apps, ".App.app.install-notes1")
        os.mkdir(notes)
        with open(os.path.join(notes, "notes.txt"), "w") as f:
            f.write("mine")
        made[".App.app.install-notes1"] = tree_digest(notes)
        made[".App.app.install-Lnk123"] = copy_bundle(self.release.old, outside)
        os.symlink(outside, os.path.join(self.apps, ".App.app.install-Lnk123"))
        return made

    def assert_lookalikes_untouched(self, made):
        self.assertEqual(self.siblings(), sorted(made))
        for name, digest in made.items():
            self.assertEqual(tree_digest(os.path.realpath(os.path.join(self.apps, name))), digest, name)

    def test_a_version_that_ends_at_once_after_its_first_start_leaves_no_sibling_after_one_more_start(self):
        made = self.user_lookalikes()
        self.serve()
        # The previous version's removal is held at its start, so that the process's end (main
        # returns at once) comes first, whatever the machine's speed.
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        env = self.env(FORCE_UPDATE_CHECK="1", TAVREL_INSTALL_TEST_STEPS_FD=str(writer),
                       TAVREL_INSTALL_TEST_STOP_AT="previous-removal-started")
        status, out, err = self.run_bundle(["print"], answer="i\n", env=env, pass_fds=(writer,))
        os.close(writer)
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)
        self.assertIn(test_install.INSTALLED, err)
        os.set_blocking(reader, False)
        steps = os.read(reader, 65536).decode().split()
        self.assertEqual(steps[-2:], ["first-start-confirmed", "previous-removal-started"])
        left = [name for name in self.siblings() if name not in made]
        self.assertEqual(len(left), 1, self.siblings())
        self.assertEqual(tree_digest(os.path.join(self.apps, left[0])), self.release.old_digest)

        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)
        self.assert_lookalikes_untouched(made)
        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)

    def test_without_a_cut_the_sibling_is_gone_after_one_more_start_as_well(self):
        self.serve()
        status, out, err = self.forced_install(("print",))
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.2", out)
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, err)
        self.assertEqual(self.siblings(), [])


class FailedVersion(test_install.Install):
    def read_until(self, process, stream, wanted):
        """Reads `stream` of `process` until one of `wanted` has appeared; returns what was read."""
        text = b""
        while not any(w.encode() in text for w in wanted):
            ready, _, _ = select.select([stream], [], [], 120)
            chunk = os.read(stream.fileno(), 65536) if ready else b""
            if not chunk:
                os.killpg(process.pid, signal.SIGKILL)
                rest_out, rest_err = process.communicate()
                self.fail(f"none of {wanted} appeared:\n{text.decode(errors='replace')}"
                          f"{rest_err.decode(errors='replace')}")
            text += chunk
        return text.decode(errors="replace")

    def automatic_check(self):
        """Starts the bundle, whose first automatic check runs at once, and ends it once the
        check has ended; returns standard error."""
        process = self.start(["wait", self.tmp])
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        err = self.read_until(process, process.stderr, [NOT_OFFERED, "is available; this is",
                                                        "The automatic update check failed"])
        with open(os.path.join(self.tmp, "stop"), "w"):
            pass
        out, rest = process.communicate(timeout=120)
        os.remove(os.path.join(self.tmp, "stop"))
        self.assertEqual(process.returncode, 0, err + rest.decode())
        return err + rest.decode(errors="replace")

    def check_at_once(self, bundle):
        path = os.path.join(bundle, "Contents", "Info.plist")
        with open(path, "rb") as f:
            plist = plistlib.load(f)
        plist["TavrelFirstCheckDelay"] = 0
        with open(path, "wb") as f:
            plistlib.dump(plist, f)

    def test_a_rolled_back_version_is_offered_only_when_the_user_asks_and_a_newer_one_as_usual(self):
        self.serve(test_install.Rollback.broken_release_site(self))
        status, out, err = self.forced_install()
        self.assertEqual(status, 1, err)
        status, out, err = self.run_bundle(["print"])
        self.assertEqual(status, 0, err)
        self.assertIn("App 1.0.2 ended before it could start after an update, so version 1.0 has been "
                      "restored.", err)
        record = os.path.join(self.tmp, "state", "tavrel", IDENTIFIER, "failed-version")
        with open(record) as f:
            self.assertEqual(f.read(), "version=1.0.2\n")
        self.check_at_once(self.bundle)

        # An automatic check does not offer it, and says why in the log.
        err = self.automatic_check()
        self.assertIn(NOT_OFFERED, err)
        self.assertNotIn("is available; this is", err)
        self.assertEqual(self.siblings(), [])

        # A check the user asks for offers it, saying that it failed; Quit (the forced offer's
        # other button) ends at once and keeps 1.0.
        status, out, err = self.run_bundle(["print"], answer="q\n", env=self.env(FORCE_UPDATE_CHECK="1"))
        self.assertEqual(status, 0, err)
        self.assertIn("App 1.0.2 is now available; you have 1.0. " + FAILED_NOTE, err)
        self.assertNotIn("fixture: main", out)

        # A newer version than the one that failed is offered by an automatic check as usual.
        self.server.__exit__(None, None, None)
        newer_site = os.path.join(self.tmp, "newer-site")
        shutil.copytree(self.release.site, newer_site)
        newer = os.path.join(self.tmp, "newer", "App.app")
        shutil.copytree(self.release.new, newer, symlinks=True)
        set_version(newer, "1.0.3")
        tavrel_test.run([tavrel_test.PACK, "publish", "--bundle", newer, "--site", newer_site,
                         "--key", self.release.key], timeout=300).check_returncode()
        self.serve(newer_site)
        err = self.automatic_check()
        self.assertIn("App 1.0.3 is available; this is 1.0.", err)
        self.assertNotIn("is not offered", err)
        self.assertNotIn("failed to start", err.split("is available; this is")[1].splitlines()[0])


class DamagedBlock(test_install.Install):
    def test_a_staged_launcher_whose_block_is_damaged_is_refused_before_the_exchange(self):
        damaged = os.path.join(self.tmp, "damaged", "App.app")
        shutil.copytree(self.release.new, damaged, symlinks=True)
        launcher = os.path.join(damaged, "Contents", "MacOS", "app")
        with open(launcher, "rb") as f:
            image = bytearray(f.read())
        # The main class runs to the end of the area: every NUL of the block becomes a letter,
        # all but the area's last byte.
        start = image.index(b"installfixture.Main\0") - 5
        area_end = start + 16464
        for i in range(start + 5, area_end - 1):
            if image[i] == 0:
                image[i] = ord("x")
        with open(launcher, "wb") as f:
            f.write(image)
        site = os.path.join(self.tmp, "damaged-site")
        republish(self.release, site, test_install.bundle_tar_gz(damaged))
        self.serve(site)
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assert_version_starts("1.0.1", out)
        reason = ("The update's launcher carries a launch configuration that cannot be read: the block is "
                  "damaged: the main class runs past the end of the area (at offset 5).")
        # One line for the user (and the log's line that records the install's end).
        self.assertEqual(err.splitlines().count(reason), 1, err)
        self.assertNotIn(test_install.INSTALLED, err)
        self.assertEqual(tree_digest(self.bundle), self.release.old_digest)
        self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents", MARKER)))
        self.assertEqual(self.siblings(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
