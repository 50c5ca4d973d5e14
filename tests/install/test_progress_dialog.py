"""End-to-end tests of the GTK progress dialog of an install, under a private X display: the user
clicks Install in a running application, and the test's server holds the archive download at
half, so that the dialog stays on screen with its bar half filled and its Cancel button. Cancel
ends the download: the running version stays whole, nothing is left beside it, and the
application goes on and quits normally. When the server lets the download go on instead, the
install completes and the new version starts. The dialog is saved as /work/shots/progress-dialog.png for a person to look at."""

import contextlib
import os
import select
import shutil
import signal
import struct
import sys
import threading
import time
import unittest

import tavrel_test
from install_support import ArchiveHold, RoutedSiteServer, remove_release, tree_digest
from test_install import INSTALLED, Install, xwd_to_png

TITLE = "Software Update: App"
LOG = "[quenmar.tavrel:updater] "
CANCELLED = LOG + "The update to App 1.0.2 was not installed: The download was cancelled."
SHOTS = "/work/shots"
# Waits end at an event (a line of the bundle, a piece or a request of the download) or, for what
# only the screen shows, at the first look that shows it; this only bounds a hang.
WAIT = 120


def tearDownModule():
    remove_release()


class Lines:
    """The lines of a pipe, read by a thread of its own as they come, which closes the pipe at
    its end; `news` is set at each line and at the end."""

    def __init__(self, fd, news):
        self.lines = []
        self.ended = False
        self.thread = threading.Thread(target=self._read, args=(fd, news), daemon=True)
        self.thread.start()

    def _read(self, fd, news):
        pending = b""
        while True:
            select.select([fd], [], [])
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            self.lines += [line.decode(errors="replace") for line in complete]
            news.set()
        os.close(fd)
        if pending:
            self.lines.append(pending.decode(errors="replace"))
        self.ended = True
        news.set()

    def text(self):
        return "\n".join(self.lines)


def xwd_pixels(path):
    """(width, height, pixel) of an xwd dump (ZPixmap, 24 or 32 bits a pixel, as Xvfb writes
    it); pixel(x, y) is (red, green, blue)."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    step, bytes_per_line, colors = header[11] // 8, header[12], header[19]
    pixels = data[header_size + colors * 12:]

    def pixel(x, y):
        i = y * bytes_per_line + x * step
        return pixels[i + 2], pixels[i + 1], pixels[i]
    return width, height, pixel


def bar_fraction(path):
    """How much of the progress bar in the window dump is filled, from its pixels: on the row
    with the most pixels of the bar's fill colour (a strong blue), the run of fill against the
    whole bar (the run of pixels that differ from the dialog's background at the row's start).
    None when no row shows a bar."""
    width, height, pixel = xwd_pixels(path)

    def is_fill(colour):
        red, green, blue = colour
        return blue > red + 80 and blue > green + 40

    best = None
    for y in range(height):
        row = [pixel(x, y) for x in range(width)]
        fill = [x for x, colour in enumerate(row) if is_fill(colour)]
        if fill and (best is None or len(fill) > len(best[1])):
            best = (row, fill)
    if best is None:
        return None
    row, fill = best
    if fill[-1] - fill[0] + 1 != len(fill):
        return None  # not one run: no bar
    background = row[0]
    left = fill[0]
    while left > 0 and row[left - 1] != background:
        left -= 1
    right = fill[-1]
    while right + 1 < width and row[right + 1] != background:
        right += 1
    return len(fill) / (right - left + 1)


@unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xwd"), "needs Xvfb, xdotool and xwd")
class ProgressDialog(Install):
    def xdotool(self, *arguments, check=True):
        result = tavrel_test.run(["xdotool", *arguments], env=self.x.env(os.environ), timeout=WAIT)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(arguments)} failed: {result.stderr}")
        return result.stdout

    def geometry(self, window):
        text = self.xdotool("getwindowgeometry", window)
        return tuple(int(n) for n in text.split("Geometry:")[1].split()[0].split("x"))

    def click(self, window, x, y):
        self.xdotool("mousemove", "--sync", "--window", window, str(x), str(y), "click", "1")

    def wait_for(self, condition, what):
        """Waits until `condition()` holds; it is tried again at every line of the bundle's
        pipes and every piece or request of the archive's download."""
        deadline = time.monotonic() + WAIT
        while True:
            self.news.clear()
            if condition():
                return
            left = deadline - time.monotonic()
            if left <= 0 or not self.news.wait(left):
                self.fail(f"{what} did not happen:\n{self.report()}")

    def report(self):
        return (f"standard output:\n{self.out.text()}\nstandard error:\n{self.err.text()}\n"
                f"steps passed: {self.steps.lines}\narchive requests: {self.server.archive_requests()}")

    def start_held_install(self):
        """Starts the application under the display, clicks Install in its offer and waits until
        the server has sent half the archive and the install has taken it in; returns the
        progress dialog's window."""
        self.news = threading.Event()
        size = os.path.getsize(self.release.archive)
        self.server = RoutedSiteServer(self.site, self.release.port)
        # Half, rounded up: the install counts half as received * 2 >= length.
        self.hold = self.server.hold = ArchiveHold((size + 1) // 2, news=self.news)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        steps, writer = os.pipe()
        env = dict(self.x.env(self.env()), TAVREL_INSTALL_TEST_STEPS_FD=str(writer))
        self.process = self.start(["check", self.tmp], env=env, pass_fds=(writer,))
        os.close(writer)
        self.addCleanup(self.process.stderr.close)
        self.addCleanup(self.process.stdout.close)
        self.addCleanup(lambda: self.process.poll() is None and os.killpg(self.process.pid, signal.SIGKILL))
        self.out = Lines(os.dup(self.process.stdout.fileno()), self.news)
        self.err = Lines(os.dup(self.process.stderr.fileno()), self.news)
        self.steps = Lines(steps, self.news)

        offer = self.xdotool("search", "--sync", "--onlyvisible", "--name", TITLE).split()[0]
        width, height = self.geometry(offer)
        self.click(offer, width * 3 // 4, height - 12)  # Install, the right one of two
        self.wait_for(lambda: "download-half" in self.steps.lines or self.out.ended,
                      "the download reaching half")
        self.assertIn("download-half", self.steps.lines, self.report())
        windows = [w for w in self.xdotool("search", "--sync", "--onlyvisible", "--name", TITLE).split()
                   if w != offer]
        self.assertEqual(len(windows), 1, f"windows titled {TITLE!r} besides the offer: {windows}")
        return windows[0]

    def check_half_filled(self, dialog, dump):
        """Dumps the dialog into `dump` until its bar shows the half that the server sent (it
        is drawn once the main loop has run), checks the title and saves the picture."""
        self.assertEqual(self.xdotool("getwindowname", dialog).strip(), TITLE)
        fractions = []
        deadline = time.monotonic() + WAIT
        while not fractions or not 0.45 <= (fractions[-1] or 0) <= 0.55:
            self.assertLess(time.monotonic(), deadline, f"the bar never showed half: {fractions[-20:]}")
            result = tavrel_test.run(["xwd", "-id", dialog, "-silent", "-out", dump],
                                     env=self.x.env(os.environ), timeout=WAIT)
            self.assertEqual(result.returncode, 0, result.stderr)
            fractions.append(bar_fraction(dump))
        os.makedirs(SHOTS, exist_ok=True)
        xwd_to_png(dump, os.path.join(SHOTS, "progress-dialog.png"))

    @contextlib.contextmanager
    def picture_kept_on_failure(self, dump):
        """Keeps the dialog's last picture beside the test's folder (which is removed) when a
        check in the block fails."""
        try:
            yield
        except BaseException:
            if os.path.exists(dump):
                kept = self.tmp + "-kept"
                os.makedirs(kept, exist_ok=True)
                xwd_to_png(dump, os.path.join(kept, "progress-dialog.png"))
                print(f"the progress dialog's picture is kept in {kept}", file=sys.stderr)
            raise

    def wait_until_gone(self, window):
        """Until no visible window has the dialog's title (the click has been handled)."""
        deadline = time.monotonic() + WAIT
        while self.xdotool("search", "--onlyvisible", "--name", TITLE, check=False).split():
            self.assertLess(time.monotonic(), deadline, f"the window {window} stayed:\n{self.report()}")

    def finish(self):
        """Asks the application to quit (the file "stop") and returns its exit status."""
        with open(os.path.join(self.tmp, "stop"), "w"):
            pass
        self.wait_for(lambda: self.out.ended and self.err.ended, "the application's end")
        return self.process.wait(timeout=WAIT)

    def test_cancel_ends_the_held_download_and_the_running_version_goes_on(self):
        dump = os.path.join(self.tmp, "progress-dialog.xwd")
        with tavrel_test.XServer() as self.x, self.picture_kept_on_failure(dump):
            dialog = self.start_held_install()
            self.check_half_filled(dialog, dump)
            width, height = self.geometry(dialog)
            self.click(dialog, width // 2, height - 12)  # Cancel, the only button, spans the row
            self.wait_until_gone(dialog)
            # The download stops at the next block that comes in: the rest goes piece by piece
            # until it has, so that a block cannot overtake the click on its way to the install.
            cancelled = lambda: CANCELLED in self.err.lines or self.err.ended
            while not cancelled() and not self.hold.first_ended:
                sent = self.hold.pieces_sent
                self.hold.allow_piece()
                self.wait_for(lambda: self.hold.pieces_sent > sent or self.hold.first_ended or cancelled(),
                              "a piece of the download")
            self.wait_for(cancelled, "the cancel")
            self.assertIn(CANCELLED, self.err.lines, self.report())
            self.assertLess(self.hold.pieces_sent * self.hold.piece, os.path.getsize(self.release.archive) // 2,
                            "the whole archive was sent")
            self.assertEqual(self.xdotool("search", "--onlyvisible", "--name", TITLE, check=False), "")
            self.assertEqual(tree_digest(self.bundle), self.release.old_digest)
            self.assertEqual(self.siblings(), [])
            status = self.finish()
            self.assertEqual(status, 0, self.report())
            self.assertEqual(self.out.lines, [f"fixture: main 1.0.1 args=[check, {self.tmp}] cwd={self.work}",
                                              "fixture: done 1.0.1", "fixture: shutdown hook 1.0.1"],
                             self.report())
            self.assertEqual(len(self.server.archive_requests()), 1, self.report())
            self.assertEqual(tree_digest(self.bundle), self.release.old_digest)

    def test_the_held_download_completes_and_the_new_version_starts(self):
        dump = os.path.join(self.tmp, "progress-dialog.xwd")
        with tavrel_test.XServer() as self.x, self.picture_kept_on_failure(dump):
            dialog = self.start_held_install()
            self.check_half_filled(dialog, dump)
            self.hold.release()
            self.wait_for(lambda: any(line.startswith("fixture: main 1.0.2") for line in self.out.lines)
                          or self.out.ended, "the start of the new version")
            # The previous version is removed behind the new one's start; a quit before that
            # leaves it for the next install to remove.
            self.wait_for(lambda: "previous-removed" in self.steps.lines or self.steps.ended,
                          "the removal of the previous version")
            status = self.finish()
            self.assertEqual(status, 0, self.report())
            self.assertEqual(self.out.lines, [f"fixture: main 1.0.1 args=[check, {self.tmp}] cwd={self.work}",
                                              "fixture: saving 1.0.1", "fixture: shutdown hook 1.0.1",
                                              f"fixture: main 1.0.2 args=[check, {self.tmp}] cwd={self.work}",
                                              "fixture: done 1.0.2", "fixture: shutdown hook 1.0.2"],
                             self.report())
            self.assertIn(INSTALLED, self.err.text())
            self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
            self.assertEqual(self.siblings(), [])

    # While the server sends nothing, Cancel still ends the download at once: the archive is
    # asked for only once, and the cancel is one log line, with no error shown.
    def test_cancel_ends_a_download_that_the_server_holds(self):
        with tavrel_test.XServer() as self.x:
            dialog = self.start_held_install()
            width, height = self.geometry(dialog)
            self.click(dialog, width // 2, height - 12)
            self.wait_for(lambda: CANCELLED in self.err.lines or self.err.ended
                          or len(self.server.archive_requests()) > 1, "the cancel")
            self.assertEqual(len(self.server.archive_requests()), 1,
                             f"the cancelled download was asked for again:\n{self.report()}")
            self.assertIn(CANCELLED, self.err.lines, self.report())


if __name__ == "__main__":
    unittest.main()
