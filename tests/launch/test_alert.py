"""The alert of an escaped exception on a real (virtual) display: the process stays alive while
the alert shows and ends with status 1 once a key press has dismissed it, in both thread layouts.
Skipped when Xvfb or xdotool is not installed."""

import unittest

import tavrel_test
from launch_support import ALERT_MESSAGE, finish, make_bundle, stop


@unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
class AlertTest(tavrel_test.TemporaryDirectoryTestCase):
    def test_process_ends_after_the_alert_is_dismissed(self):
        for main_thread in (False, True):
            with self.subTest(run_on_main_thread=main_thread), tavrel_test.XServer() as x:
                bundle = make_bundle(self.tmp, "fixture.Throw", name=f"Alert{main_thread}", console=False,
                                     run_on_main_thread=main_thread)
                process = bundle.start(env=x.env(tavrel_test.clean_env()))
                self.addCleanup(stop, process)
                window = x.wait_for_window(process.pid)
                self.assertIsNone(process.poll(), "the process ended while the alert showed")
                x.press(window)
                status, out, err = finish(process)
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith("java.lang.IllegalStateException: fixture failure\n"), err)
                # The dialog, not standard error, carries the texts when a display is there.
                self.assertNotIn(ALERT_MESSAGE, err)


if __name__ == "__main__":
    unittest.main()
