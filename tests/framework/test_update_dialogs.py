"""The update framework's interface in a real process (tests/framework/update_dialog_fixture
hosts libtavrel-update.so and starts a user check): GTK dialogs on a private X display, answered
with the keyboard, and the terminal when there is no display."""

import os
import subprocess
import time
import unittest

import tavrel_test as t

FIXTURE = os.path.join(t.BUILD_DIR, "bin", "update_dialog_fixture")
TITLE = "Software Update: Sample"

NEWER_FEED = """<?xml version="1.0"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast"><channel>
<item><tavrel:version>2.1.7</tavrel:version><tavrel:shortVersionString>2.1</tavrel:shortVersionString>
<description><![CDATA[<ul><li>Faster start-up.</li></ul>]]></description>
<enclosure url="https://example.com/Sample-2.1.tar.gz" length="100"/></item>
</channel></rss>
"""

CURRENT_FEED = """<?xml version="1.0"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast"><channel>
<item><tavrel:version>2.0.3</tavrel:version></item>
</channel></rss>
"""

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Sample</string>
<key>CFBundleVersion</key><string>2.0.3</string>
<key>CFBundleShortVersionString</key><string>2.0</string>
<key>TavrelFeedURL</key><string>file://{feed}</string>
</dict></plist>
"""


class UpdateDialogs(t.TemporaryDirectoryTestCase):
    def bundle(self, feed):
        feed_path = os.path.join(self.tmp, "appcast.xml")
        with open(feed_path, "w") as f:
            f.write(feed)
        plist_path = os.path.join(self.tmp, "Info.plist")
        with open(plist_path, "w") as f:
            f.write(PLIST.format(feed=feed_path))
        return plist_path

    def start(self, plist, env):
        process = subprocess.Popen([FIXTURE, plist], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.communicate(timeout=10)

    def finish(self, process):
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, out + err)
        self.assertIn("session ended\n", out)
        return err

    def window(self, x, other_than=None, timeout=20):
        """A visible window of the fixture's dialog title, not `other_than`; fails after `timeout`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = t.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                          env=x.env(os.environ), timeout=10).stdout.split()
            found = [w for w in found if w != other_than]
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError(f"no dialog titled {TITLE!r} appeared")

    def test_terminal_when_there_is_no_display(self):
        process = self.start(self.bundle(NEWER_FEED), t.clean_env())
        err = self.finish(process)
        self.assertEqual(err,
                         "A new version of Sample is available.\n"
                         "Sample 2.1 is now available; you have 2.0. Would you like to install it now?\n"
                         "\n"
                         "Release notes:\n"
                         "- Faster start-up.\n"
                         "Install or Later? Standard input is not a terminal: Later.\n")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_offer_closed_is_later(self):
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED), x.env(t.clean_env()))
            x.press(self.window(x), "Escape")
            err = self.finish(process)
        self.assertNotIn("A new version", err)  # shown in the dialog, not on the terminal

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_install_says_it_is_not_available(self):
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED), x.env(t.clean_env()))
            offer = self.window(x)
            # The buttons are Later, then Install; Tab moves from Later to Install.
            t.run(["xdotool", "windowfocus", "--sync", offer, "key", "Tab", "Return"],
                  env=x.env(os.environ), timeout=10)
            notice = self.window(x, other_than=offer)
            self.assertIsNone(process.poll(), "the session ended before the notice was closed")
            x.press(notice, "Return")
            self.finish(process)

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_up_to_date_has_one_button(self):
        with t.XServer() as x:
            process = self.start(self.bundle(CURRENT_FEED), x.env(t.clean_env()))
            x.press(self.window(x), "Return")
            err = self.finish(process)
        self.assertNotIn("up to date", err)


if __name__ == "__main__":
    unittest.main()
