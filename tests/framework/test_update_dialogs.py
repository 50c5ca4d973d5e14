"""The update framework's interface in a real process (tests/framework/update_dialog_fixture
hosts libtavrel-update.so with the platform layer's own services and starts a user check): GTK
dialogs on a private X display, answered with the keyboard, that leave the main queue served
and let the launcher's alert come up over them; the terminal only where the host allows it;
and a log line where no dialog can be shown. The private display does not start over between
the test's own clients, which would refuse the fixture's connection."""

import os
import pty
import select
import shutil
import subprocess
import time
import unittest

import tavrel_test as t

FIXTURE = os.path.join(t.BUILD_DIR, "bin", "update_dialog_fixture")
TITLE = "Software Update: Sample"

NEWER_FEED = """<?xml version="1.0"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast"><channel>
<item><tavrel:version>2.1.7</tavrel:version><tavrel:shortVersionString>2.1</tavrel:shortVersionString>
<description><![CDATA[{notes}]]></description>
<enclosure url="https://example.com/Sample-2.1.tar.gz" length="100"/></item>
</channel></rss>
"""
SHORT_NOTES = "<ul><li>Faster start-up.</li></ul>"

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

OFFER_LOG = ("[quenmar.tavrel:updater] Sample 2.1 is available; this is 2.0. "
             "Download: https://example.com/Sample-2.1.tar.gz\n")

OFFER_ON_TERMINAL = ("A new version of Sample is available.\n"
                     "Sample 2.1 is now available; you have 2.0. Would you like to install it now?\n"
                     "\n"
                     "\u2022 Faster start-up.\n"
                     "Install or Later or Skip This Version? [I/l/s] ")


class UpdateDialogs(t.TemporaryDirectoryTestCase):
    def bundle(self, feed):
        feed_path = os.path.join(self.tmp, "appcast.xml")
        with open(feed_path, "w") as f:
            f.write(feed)
        plist_path = os.path.join(self.tmp, "Info.plist")
        with open(plist_path, "w") as f:
            f.write(PLIST.format(feed=feed_path))
        return plist_path

    def start(self, plist, env, *options, stdin=subprocess.DEVNULL):
        """The fixture with a command pipe (self.commands)."""
        reader, writer = os.pipe()
        process = subprocess.Popen([FIXTURE, plist, "--commands", str(reader), *options], env=env,
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   pass_fds=[reader])
        os.close(reader)
        self.output = b""  # read from the fixture's standard output so far
        self.commands = os.fdopen(writer, "w")
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.kill()
        process.communicate(timeout=10)
        self.commands.close()

    def say(self, command):
        self.commands.write(command + "\n")
        self.commands.flush()

    def expect_line(self, process, line, timeout=30):
        """Waits for `line` on the fixture's standard output (read unbuffered, so that select
        sees every byte); fails when the output ends first."""
        wanted = (line + "\n").encode()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.output.split(b"\n")
            if wanted in (piece + b"\n" for piece in lines[:-1]):
                self.output = self.output[self.output.index(wanted) + len(wanted):]
                return
            ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                break
            got = os.read(process.stdout.fileno(), 4096)
            if not got:
                break
            self.output += got
        raise AssertionError(f"the fixture never said {line!r}; it said {self.output!r}")

    def finish(self, process):
        out, err = process.communicate(timeout=30)
        out = (self.output + out).decode(errors="replace")
        err = err.decode(errors="replace")
        self.assertEqual(process.returncode, 0, out + err)
        self.assertIn("session ended\n", out)
        return err

    def windows(self, x, process):
        result = t.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                       env=x.env(os.environ), timeout=10)
        return result.stdout.split()

    def window(self, x, process, other_than=None, timeout=60):
        """A visible window of the fixture, not `other_than`; fails at once, with what the
        fixture said, when it ends first, and after `timeout` otherwise."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.windows(x, process) if w != other_than]
            if found:
                return found[0]
            if process.poll() is not None:
                out = self.output + process.stdout.read()
                err = process.stderr.read()
                raise AssertionError(f"the fixture ended with status {process.returncode} before a dialog "
                                     f"of it appeared; it said {out!r} and on standard error {err!r}")
            time.sleep(0.1)
        raise AssertionError("no dialog of the fixture appeared")

    def size(self, x, window):
        geometry = t.run(["xdotool", "getwindowgeometry", window], env=x.env(os.environ), timeout=10).stdout
        width, height = geometry.split("Geometry:")[1].split()[0].split("x")
        return int(width), int(height)

    def test_logged_when_no_dialog_can_be_shown(self):
        # No display, standard input no terminal: one log line, mirrored only when asked, and
        # never a question.
        for mirror, expected in ((None, ""), ("1", OFFER_LOG)):
            with self.subTest(TAVREL_LOG_STDERR=mirror):
                process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)),
                                     t.clean_env(TAVREL_LOG_STDERR=mirror), "--ask-on-terminal")
                self.assertEqual(self.finish(process), expected)

    def test_terminal_asks_only_where_the_host_allows_it(self):
        # On a terminal the question comes only with --ask-on-terminal (the launcher's forced
        # path); an automatic or user check of a running application never reads the terminal,
        # and a console application is never asked at all.
        cases = (("allowed", ["--ask-on-terminal"], True),
                 ("not allowed", [], False),
                 ("console", ["--ask-on-terminal", "--console"], False))
        for name, options, asks in cases:
            with self.subTest(name):
                master, slave = pty.openpty()
                os.write(master, b"install\n")  # typed ahead
                process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)),
                                     t.clean_env(), *options, stdin=slave)
                os.close(slave)
                err = self.finish(process)
                unread = b""
                while select.select([master], [], [], 0)[0]:
                    try:
                        unread += os.read(master, 100)
                    except OSError:
                        break
                os.close(master)
                if asks:
                    self.assertEqual(err, OFFER_ON_TERMINAL +
                                     "This update cannot be installed here.\n"
                                     "This copy of the application was packed without an update "
                                     "key, so updates can be offered but not installed.\n"
                                     "You can download Sample 2.1 by hand from:\n"
                                     "https://example.com/Sample-2.1.tar.gz\n")
                else:
                    self.assertEqual(err, "")
                    # What was typed is still there for the application (echoed by the terminal
                    # and unread: the line discipline gives it back to nobody else).
                    self.assertIn(b"install", unread)

    def test_terminal_offer_in_the_users_language(self):
        # The offer and its question in the language that LC_ALL, LC_MESSAGES or LANG names
        # (the first one set), answered with that language's letter for Skip This Version,
        # which the log (English whatever the language) then names.
        german = ("Eine neue Version von Sample ist verfügbar.\n"
                  "Sample 2.1 ist jetzt verfügbar; Sie haben 2.0. Möchten Sie das Update jetzt "
                  "installieren?\n"
                  "\n"
                  "\u2022 Faster start-up.\n"
                  "Installieren oder Später oder Diese Version überspringen? [I/s/d] ")
        cases = (("de", dict(LANG="de_DE.UTF-8", LC_MESSAGES=None, LC_ALL=None), german, "d"),
                 ("fr", dict(LANG="de_DE.UTF-8", LC_MESSAGES="fr_FR.UTF-8", LC_ALL=None),
                  "Installer ou Plus tard ou Ignorer cette version\u00a0? [I/p/v] ", "v"),
                 ("es", dict(LANG="de_DE.UTF-8", LC_MESSAGES="fr_FR.UTF-8", LC_ALL="es_ES.UTF-8"),
                  "¿Instalar o Más tarde o Saltar esta versión? [I/t/s] ", "s"))
        for name, language, shown, skip in cases:
            with self.subTest(name):
                master, slave = pty.openpty()
                os.write(master, skip.encode() + b"\n")
                process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)),
                                     t.clean_env(TAVREL_LOG_STDERR="1", **language), "--ask-on-terminal",
                                     stdin=slave)
                os.close(slave)
                err = self.finish(process)
                os.close(master)
                self.assertTrue(err.startswith(german if name == "de" else ""), err)
                self.assertIn(shown, err)
                # The fixture's Info.plist has no identifier to keep the choice under.
                self.assertIn("[quenmar.tavrel:updater] Skipping Sample 2.1 could not be recorded", err)

    def test_a_failed_check_says_why_in_the_users_language(self):
        # The URL session's reason in German, its detail as it came; the log says it in English.
        plist = self.bundle(NEWER_FEED)
        with open(plist) as f:
            text = f.read()
        with open(plist, "w") as f:
            f.write(text.replace(os.path.join(self.tmp, "appcast.xml"), os.path.join(self.tmp, "missing.xml")))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = self.start(plist, t.clean_env(LANG="de_DE.UTF-8", LC_ALL=None, LC_MESSAGES=None),
                             "--ask-on-terminal", stdin=slave)
        os.close(slave)
        self.assertEqual(self.finish(process),
                         "Die Suche nach Updates ist fehlgeschlagen.\n"
                         "Der Update-Feed konnte nicht heruntergeladen werden: Die angeforderte URL wurde "
                         f"auf diesem Server nicht gefunden. (Couldn't open file {self.tmp}/missing.xml)\n")

    def test_terminal_question_leaves_the_main_queue_served(self):
        master, slave = pty.openpty()
        process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), t.clean_env(),
                             "--ask-on-terminal", stdin=slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.expect_line(process, "appcast loaded")
        self.say("ping")
        self.expect_line(process, "pong")
        os.write(master, b"l\n")  # Later; an empty line would be the default, Install
        self.assertEqual(self.finish(process), OFFER_ON_TERMINAL)

    def test_progress_on_the_terminal_is_one_line_that_changes(self):
        master, slave = pty.openpty()
        process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), t.clean_env(),
                             "--ask-on-terminal", stdin=slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.expect_line(process, "appcast loaded")
        self.say("progress")
        self.expect_line(process, "progress shown")
        # Both questions read the terminal: the progress goes first, so that the answer below
        # reaches the offer alone.
        self.say("close-progress")
        self.expect_line(process, "progress closed")
        os.write(master, b"later\n")  # for the offer
        self.assertEqual(self.finish(process),
                         OFFER_ON_TERMINAL + "Downloading Sample 2.1\nPress Enter to cancel.\n\r1.0 of 2.0 MB 50%\n")

    @unittest.skipUnless(t.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
    def test_the_display_does_not_start_over_when_its_last_client_leaves(self):
        # The tests below look for the fixture's windows with short-lived xdotool clients while
        # the fixture's GTK connects. A server that started over as the last of them left would
        # refuse GTK for that instant, and the fixture would only log that no dialog can be
        # shown. What one client sets on the root window is there for the next only if the
        # server did not start over in between.
        with t.XServer() as x:
            env = x.env(os.environ)
            setting = t.run(["xprop", "-root", "-f", "TAVREL_PROBE", "8s", "-set", "TAVREL_PROBE", "kept"],
                            env=env, timeout=10)
            self.assertEqual(setting.returncode, 0, setting.stderr)
            reading = t.run(["xprop", "-root", "TAVREL_PROBE"], env=env, timeout=10)
        self.assertEqual(reading.stdout, 'TAVREL_PROBE(STRING) = "kept"\n', reading.stderr)

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_offer_closed_is_later(self):
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()))
            x.press(self.window(x, process), "Escape")
            err = self.finish(process)
        self.assertEqual(err, "")  # shown in the dialog, not on the terminal; no GTK warning

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_enter_is_the_default_install(self):
        # Enter chooses Install, the default button: this copy has no update key, so the notice
        # that says why comes up, and Enter closes it.
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()))
            offer = self.window(x, process)
            x.press(offer, "Return")
            notice = self.window(x, process, other_than=offer)
            self.assertIsNone(process.poll(), "the session ended before the notice was closed")
            x.press(notice, "Return")
            self.assertEqual(self.finish(process), "")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_forced_offer_closed_is_quit(self):
        # The offer that must come before the application: Escape is its Quit, which ends the
        # process with status 0 at once; the session never ends into an application start.
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()),
                                 "--forced")
            x.press(self.window(x, process), "Escape")
            out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual((self.output + out).decode(), "appcast loaded\nquit before application\n")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_install_says_it_is_not_available(self):
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()))
            offer = self.window(x, process)
            # The buttons are Later, then Install, side by side along the bottom edge: a click in
            # the right half of that row is Install, wherever the keyboard focus is.
            width, height = self.size(x, offer)
            t.run(["xdotool", "mousemove", "--sync", "--window", offer, str(width * 3 // 4), str(height - 12),
                   "click", "1"], env=x.env(os.environ), timeout=10)
            notice = self.window(x, process, other_than=offer)
            self.assertIsNone(process.poll(), "the session ended before the notice was closed")
            x.press(notice, "Return")
            self.assertEqual(self.finish(process), "")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_gtk_up_to_date_has_one_button(self):
        with t.XServer() as x:
            process = self.start(self.bundle(CURRENT_FEED), x.env(t.clean_env()))
            x.press(self.window(x, process), "Return")
            self.assertEqual(self.finish(process), "")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_alert_comes_up_over_an_open_offer(self):
        # While the offer is open the main queue is served (a request waits for a main-queue
        # item), and the launcher's alert, shown through the main queue as the JVM thread shows
        # it, comes up over the offer. One GTK in the process: not a word from GTK on stderr.
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()))
            offer = self.window(x, process)
            self.say("ping")
            self.expect_line(process, "pong")
            self.say("alert")
            alert = self.window(x, process, other_than=offer)
            self.assertIn(offer, self.windows(x, process), "the offer went away under the alert")
            x.press(alert, "Return")
            self.expect_line(process, "alert dismissed")
            x.press(offer, "Escape")
            self.assertEqual(self.finish(process), "")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_progress_dialog_answers_cancel(self):
        # The host's progress dialog, which an install's download will use: a bar with Cancel,
        # open beside the offer, that answers when Cancel is chosen.
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=SHORT_NOTES)), x.env(t.clean_env()))
            offer = self.window(x, process)
            self.say("progress")
            self.expect_line(process, "progress shown")
            progress = self.window(x, process, other_than=offer)
            x.press(progress, "Return")
            self.expect_line(process, "progress 1")
            x.press(offer, "Escape")
            self.assertEqual(self.finish(process), "")

    @unittest.skipUnless(t.XServer.available(), "needs Xvfb and xdotool")
    def test_long_notes_scroll_within_the_screen(self):
        notes = "".join(f"<p>Change number {i} of many, with some words to wrap.</p>" for i in range(3000))
        with t.XServer() as x:
            process = self.start(self.bundle(NEWER_FEED.format(notes=notes)), x.env(t.clean_env()))
            offer = self.window(x, process)
            width, height = self.size(x, offer)
            # The screen is 1024x768: the dialog fits on it with its notes in a scrolling area.
            self.assertLess(height, 600)
            self.assertLess(width, 1000)
            x.press(offer, "Escape")
            self.assertEqual(self.finish(process), "")


if __name__ == "__main__":
    unittest.main()
