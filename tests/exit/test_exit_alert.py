"""System.exit from a Java thread while the launcher reports an escaped exception: on a virtual
display, while the alert is up (the JVM thread waiting for the main thread in the main queue, or,
with run_on_main_thread, the main thread inside the dialog itself) and while GTK is still loading;
without a display, while the alert's texts go to standard error and the launcher's own exit(1)
races the application's. No run may crash or hang; the status is the application's wherever the
launcher cannot have ended first."""

import os
import shutil
import tempfile
import unittest

import tavrel_test
from exit_support import (ALERT_MESSAGE, TRACE_START, ExitCaseMixin, display_env, on_display,
                          pack_bundle, repeat, run_once, trace_without_alert_text, wait_for_window)

THREAD_MODES = {"jvm thread": False, "main thread": True}


class ExitDuringTheAlert(ExitCaseMixin, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        cls.gui = {mode: pack_bundle(cls.tmp, f"Alert{main_thread}", console=False,
                                     run_on_main_thread=main_thread)
                   for mode, main_thread in THREAD_MODES.items()}
        cls.console = {mode: pack_bundle(cls.tmp, f"Console{main_thread}", run_on_main_thread=main_thread)
                       for mode, main_thread in THREAD_MODES.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_exit_while_the_alert_shows_ends_with_the_applications_status(self):
        with tavrel_test.XServer() as x:
            env = display_env(x)
            for mode, launcher in self.gui.items():
                with self.subTest(mode=mode):
                    def attempt(i):
                        flag = os.path.join(self.tmp, f"shown-{mode}-{i}")
                        if os.path.exists(flag):
                            os.remove(flag)  # left by an attempt that did not reach the display

                        def exit_once_shown(process, output):
                            complaint = wait_for_window(x, process)
                            if complaint:
                                process.kill()
                                return complaint
                            if process.poll() is not None:
                                return "the process ended while its alert showed"
                            with open(flag, "w"):
                                pass
                            return None

                        return run_once([launcher, "throw-exit-on-file", flag, "4"], env, self.tmp,
                                        during=exit_once_shown)

                    def run(i):
                        return on_display(lambda: attempt(i))

                    self.assertRuns(repeat(run), {4}, trace_without_alert_text)

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_exit_while_the_alert_comes_up_ends_with_the_applications_status(self):
        # Steps of 10 ms over the first 0.4 s: the stack trace, loading and initialising GTK,
        # making and showing the dialog. Nobody dismisses it, so the launcher never exits itself.
        with tavrel_test.XServer() as x:
            env = display_env(x)
            for mode, launcher in self.gui.items():
                with self.subTest(mode=mode):
                    runs = repeat(lambda i: on_display(lambda: run_once(
                        [launcher, "throw-exit-after", "4", str(10000 * i)], env, self.tmp)))
                    self.assertRuns(runs, {4})

    def test_exit_while_the_report_goes_to_standard_error(self):
        # Without a display the launcher's exit(1) follows the report at once and races the
        # application's exit: either may win, and the winner's output must be complete.
        env = tavrel_test.clean_env()
        cases = {"gui": (self.gui, ALERT_MESSAGE), "console": (self.console, TRACE_START)}
        for kind, (launchers, sign_of_report) in cases.items():
            for mode, launcher in launchers.items():
                with self.subTest(app=kind, mode=mode):
                    def reported_when_launcher_won(run):
                        if run.status == 1 and sign_of_report not in run.stderr:
                            return "status 1 without the report on standard error"
                        return None

                    runs = repeat(lambda i: run_once([launcher, "throw-exit-after", "4", str(100 * i)],
                                                     env, self.tmp))
                    self.assertRuns(runs, {1, 4}, reported_when_launcher_won)


if __name__ == "__main__":
    unittest.main()
