"""End-to-end tests of the per-user installer in a HOME of its own: the GUI fixture (named
"Café", in a home whose path holds a blank) installs with a valid desktop entry, icon and
command, starts through its entry's Exec under Xvfb and shows its window; an update then
installs in place and the same entry starts the new version; installing again replaces the
installed copy and leaves the user's files alone; the uninstall leaves the home as it was. The
console fixture installs into a folder the user names and starts in a terminal entry."""

import os
import pty
import shutil
import subprocess
import sys
import unittest

import tavrel_test
from installer_support import (CONSOLE_IDENTIFIER, GUI_IDENTIFIER, WINDOW_CLASS, entry_values, exec_words,
                               release, remove_release, run_ok, tree, tree_digest)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from test_install import xwd_to_png  # noqa: E402


def tearDownModule():
    remove_release()


class UserInstall(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.tmp, "the home")
        os.makedirs(os.path.join(self.home, "Documents"))
        with open(os.path.join(self.home, "Documents", "notes.txt"), "w") as f:
            f.write("the user's own\n")
        self.started = os.path.join(self.tmp, "started.txt")

    def installer_env(self):
        return tavrel_test.clean_env(HOME=self.home, LANG="C.UTF-8", LC_ALL=None, XDG_DATA_HOME=None)

    def app_env(self, **extra):
        """The application's: its state and caches outside the home, so that the home shows
        only what the installer wrote."""
        return tavrel_test.clean_env(HOME=self.home, LANG="C.UTF-8", LC_ALL=None,
                                     XDG_STATE_HOME=os.path.join(self.tmp, "state"),
                                     XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                                     FIRST_INSTALL_OUT=self.started, TAVREL_LOG_STDERR="1", **extra)

    def install(self, installer, *arguments):
        result = tavrel_test.run(["sh", installer, *arguments], env=self.installer_env(), timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        return result.stdout

    def started_lines(self):
        if not os.path.exists(self.started):
            return []
        with open(self.started) as f:
            return f.read().splitlines()

    def screenshot(self, x, name):
        """With TAVREL_TEST_SCREENSHOTS set to a folder, the screen as NAME.png there."""
        folder = os.environ.get("TAVREL_TEST_SCREENSHOTS")
        if not folder or not shutil.which("xwd"):
            return
        os.makedirs(folder, exist_ok=True)
        dump = os.path.join(self.tmp, name + ".xwd")
        tavrel_test.run(["xwd", "-root", "-silent", "-out", dump], env=x.env(os.environ), timeout=30)
        xwd_to_png(dump, os.path.join(folder, name + ".png"))

    def start_from_entry(self, x, entry, version, shot):
        """Runs the entry's Exec as written, waits for the window of `version`, checks its class,
        and closes it."""
        process = subprocess.Popen(exec_words(entry_values(entry)["Exec"]), env=x.env(self.app_env()),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     f"^First Install {version}$"], env=x.env(os.environ), timeout=120)
            windows = found.stdout.split()
            self.assertTrue(windows, f"no window of {version} appeared")
            wm_class = tavrel_test.run(["xprop", "-id", windows[0], "WM_CLASS"], env=x.env(os.environ)).stdout
            self.assertIn(f'"{WINDOW_CLASS}"', wm_class)
            self.screenshot(x, shot)
        finally:
            os.killpg(process.pid, 9)
            process.communicate(timeout=60)
        self.assertTrue(self.started_lines()[-1].startswith(f"first-install: {version} dir="), self.started_lines())

    def forced_update(self, launcher):
        """Starts the installed launcher on a terminal with an update check before the start; the
        answer Install is typed. Returns its output."""
        master, slave = pty.openpty()
        os.write(master, b"i\n")
        self.addCleanup(os.close, master)
        process = subprocess.Popen([launcher, "print"], env=self.app_env(FORCE_UPDATE_CHECK="1"), stdin=slave,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        os.close(slave)
        try:
            out, err = process.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            out, err = process.communicate()
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))
        return out.decode(), err.decode(errors="replace")

    @unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
    def test_install_start_update_reinstall_and_uninstall(self):
        r = release()
        _, installer, _ = r.gui_files
        before = tree(self.home)
        data = os.path.join(self.home, ".local", "share")
        bundle = os.path.join(data, GUI_IDENTIFIER, "Café.app")
        launcher = os.path.join(bundle, "Contents", "MacOS", "caf")
        out = self.install(installer)
        self.assertEqual(out, f"Installed Café 1.0.1 for this user in {bundle}.\n"
                              f"Start it from the applications menu, or with the command {self.home}/.local/bin/caf.\n"
                              f"To remove it, run {data}/{GUI_IDENTIFIER}/uninstall.\n")
        self.assertEqual(tree_digest(bundle), tree_digest(r.gui))
        entry = os.path.join(data, "applications", GUI_IDENTIFIER + ".desktop")
        validated = tavrel_test.run(["desktop-file-validate", entry])
        self.assertEqual((validated.returncode, validated.stdout, validated.stderr), (0, "", ""))
        values = entry_values(entry)
        self.assertEqual(exec_words(values["Exec"]), [launcher])
        self.assertEqual((values["Name"], values["Icon"], values["Terminal"], values["StartupWMClass"]),
                         ("Café", GUI_IDENTIFIER, "false", WINDOW_CLASS))
        with open(os.path.join(data, "icons", "hicolor", "48x48", "apps", GUI_IDENTIFIER + ".png"), "rb") as a, \
                open(r.icon, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(os.readlink(os.path.join(self.home, ".local", "bin", "caf")), launcher)

        with tavrel_test.XServer() as x:
            self.start_from_entry(x, entry, "1.0.1", "first-install-1.0.1")
            # The update installs in place; the same entry then starts the new version.
            out, err = self.forced_update(launcher)
            self.assertIn("first-install: 1.0.2 ", out, err)
            self.assertEqual(tree_digest(bundle), tree_digest(r.gui_new))
            self.start_from_entry(x, entry, "1.0.2", "first-install-1.0.2")

        # Installing again replaces the installed copy; the user's files and the application's
        # state stay.
        state = os.path.join(self.tmp, "state", "tavrel", GUI_IDENTIFIER, "trust")
        with open(state) as f:
            trust = f.read()
        self.install(installer)
        self.assertEqual(tree_digest(bundle), tree_digest(r.gui))
        with open(state) as f:
            self.assertEqual(f.read(), trust)
        with open(os.path.join(self.home, "Documents", "notes.txt")) as f:
            self.assertEqual(f.read(), "the user's own\n")
        result = tavrel_test.run([launcher, "print"], env=self.app_env(), timeout=120)
        self.assertTrue(result.stdout.startswith("first-install: 1.0.1 "), result.stdout + result.stderr)

        result = tavrel_test.run([os.path.join(data, GUI_IDENTIFIER, "uninstall")], env=self.installer_env())
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"Removed {bundle}.\n", ""))
        self.assertEqual(tree(self.home), before)

    def test_a_console_application_installs_into_a_named_folder_and_runs_in_a_terminal(self):
        _, installer, _ = release().console_files
        before = tree(self.home)
        folder = os.path.join(self.home, "My Tools")
        bundle = os.path.join(folder, "Tally Tool.app")
        self.install(installer, "--dir", folder)
        entry = os.path.join(self.home, ".local", "share", "applications", CONSOLE_IDENTIFIER + ".desktop")
        validated = tavrel_test.run(["desktop-file-validate", entry])
        self.assertEqual((validated.returncode, validated.stdout, validated.stderr), (0, "", ""))
        values = entry_values(entry)
        self.assertEqual(values["Terminal"], "true")
        self.assertNotIn("Icon", values)
        self.assertEqual(exec_words(values["Exec"]), [os.path.join(bundle, "Contents", "MacOS", "tally-tool")])
        result = tavrel_test.run(exec_words(values["Exec"]), env=self.app_env(), timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"first-install: 2.0.0 dir={bundle}/Contents/Resources args=[]\n")
        command = os.path.join(self.home, ".local", "bin", "tally-tool")
        result = tavrel_test.run([command, "one", "two words"], env=self.app_env(), timeout=120)
        self.assertEqual(result.stdout, f"first-install: 2.0.0 dir={bundle}/Contents/Resources args=[one, two words]\n")
        # Installing again without --dir finds the installed copy; with another folder it is refused.
        self.install(installer)
        self.assertTrue(os.path.isdir(bundle))
        elsewhere = os.path.join(self.tmp, "elsewhere")
        result = tavrel_test.run(["sh", installer, "--dir", elsewhere], env=self.installer_env(), timeout=300)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"Tally Tool is installed in {bundle} already", result.stderr)
        self.assertFalse(os.path.exists(elsewhere))

        result = tavrel_test.run(["sh", installer, "--uninstall"], env=self.installer_env(), timeout=300)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"Removed {bundle}.\n", ""))
        self.assertEqual(tree(self.home), before)

    def test_what_the_installer_did_not_write_is_never_replaced(self):
        _, installer, _ = release().console_files
        data = os.path.join(self.home, ".local", "share")
        cases = [
            # (a path the user has, the refusal)
            (os.path.join(data, CONSOLE_IDENTIFIER, "Tally Tool.app", "mine.txt"),
             f"{data}/{CONSOLE_IDENTIFIER}/Tally Tool.app exists, and no install of Tally Tool put it there; "
             "remove it, or choose another folder with --dir"),
            (os.path.join(data, "applications", CONSOLE_IDENTIFIER + ".desktop"),
             f"{data}/applications/{CONSOLE_IDENTIFIER}.desktop exists, and no install of Tally Tool wrote it; "
             "remove it and install again"),
        ]
        for path, refusal in cases:
            with self.subTest(path=path):
                shutil.rmtree(os.path.join(self.home, ".local"), ignore_errors=True)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write("mine\n")
                before = tree(self.home)
                result = tavrel_test.run(["sh", installer], env=self.installer_env(), timeout=300)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"The installer stopped: {refusal}\n"))
                self.assertEqual(tree(self.home), before)


if __name__ == "__main__":
    unittest.main()
