"""The modal alert under a virtual X server.

A small program shows the alert on its main thread and prints "dismissed" once the alert
returns. The test checks that the dialog is on screen while the program waits, dismisses it
with a key press, and checks that the program goes on and the window is gone. Skipped only
when Xvfb or xdotool is not installed.
"""

import os
import select
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("TAVREL_BUILD_DIR", "")
FIXTURE = os.path.join(BUILD_DIR, "bin", "platform_alert_fixture")

MESSAGE = "The application has experienced an internal error and must quit."
INFORMATIVE = "java.lang.IllegalStateException: broken\n\tat Main.main(Main.java:3)"


def read_line(stream, timeout):
    """One line from a pipe, or None when nothing arrives within `timeout` seconds."""
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode() if ready else None


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"),
                     "Xvfb and xdotool are needed")
class AlertUnderXvfb(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(FIXTURE, os.X_OK), FIXTURE + " is not built")
        # Xvfb picks a free display number itself and writes it to the pipe once it is ready.
        reader, writer = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset"],
            pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        self.addCleanup(self.stop, self.xvfb)
        with os.fdopen(reader, "rb") as display_pipe:
            number = read_line(display_pipe, 30)
        self.assertTrue(number and number.strip().isdigit(), "Xvfb did not report a display")
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env["DISPLAY"] = ":" + number.strip()
        # In a sanitizer build GTK's own process-lifetime allocations would count as leaks and
        # change the exit status; the leak checks belong to the unit tests.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait(timeout=30)

    def xdotool(self, *arguments, check=True):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                              text=True, timeout=30, check=check)

    def visible_windows(self, pid):
        return self.xdotool("search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()

    def test_alert_stays_until_dismissed_then_goes_away(self):
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        fixture = subprocess.Popen([FIXTURE, MESSAGE, INFORMATIVE, "--linger"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=errors, env=self.env)
        self.addCleanup(fixture.stdout.close)
        self.addCleanup(self.stop, fixture)

        windows = self.xdotool("search", "--sync", "--onlyvisible", "--pid",
                               str(fixture.pid)).stdout.split()
        self.assertEqual(len(windows), 1, "expected one visible dialog window")
        self.assertIsNone(fixture.poll(), "the program ended while its alert was shown")
        self.assertIsNone(read_line(fixture.stdout, 0.5),
                          "the alert returned while its dialog was still shown")

        # Without a window manager nobody gives the dialog the focus, so the test does.
        self.xdotool("windowfocus", "--sync", windows[0])
        self.xdotool("key", "Return")

        errors.seek(0)
        self.assertEqual(read_line(fixture.stdout, 30), "dismissed\n",
                         "standard error: " + errors.read().decode(errors="replace"))
        self.assertEqual(self.visible_windows(fixture.pid), [],
                         "the dialog stayed on screen after it was dismissed")
        fixture.stdin.close()
        self.assertEqual(fixture.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
