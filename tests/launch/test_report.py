"""The report of an exception that escaped main, with the display unset so that the alert writes
its texts to standard error: the informative text from the Java side (the product's, and stand-ins
that give null or an empty text, throw or lack the method), and a Java side that leaves the main
method unset."""

import os
import shutil
import tempfile
import unittest

import launch_support
from launch_support import ALERT_MESSAGE, make_bundle

SCRIPTED = launch_support.variant_jar("scripted")


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-launch-")
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def gui_bundle(self, main_class, **settings):
        ReportTest.count += 1
        parent = os.path.join(self.tmp, str(self.count))
        os.mkdir(parent)
        return make_bundle(parent, main_class, console=False, **settings)

    def test_alert_shows_the_text_that_the_java_side_made(self):
        cases = [
            # main class, launcher jar, fromException mode, arguments, informative text
            ("fixture.Throw", None, None, ["unicode"],
             "java.lang.IllegalStateException: Grüße 😀 \u2400!\n"
             "at fixture.Throw.fail(Throw.java:17)\n"
             "Root cause: java.io.IOException: disk full\n"
             "at fixture.Throw.fail(Throw.java:16)"),
            ("fixture.ThrowNullText", None, None, [],
             "fixture.ThrowNullText$Silent\nat fixture.ThrowNullText.main(ThrowNullText.java:15)"),
            ("fixture.Throw", SCRIPTED, None, [], "scripted text for java.lang.IllegalStateException"),
            ("fixture.Throw", SCRIPTED, "empty", [], ""),
            # A null text: the exception's own description, or a fixed sentence without one.
            ("fixture.Throw", SCRIPTED, "null", [], "java.lang.IllegalStateException: fixture failure"),
            ("fixture.ThrowNullText", SCRIPTED, "null", [], "An unknown error occurred."),
        ]
        for main_class, launcher_jar, mode, args, text in cases:
            with self.subTest(main_class=main_class, launcher_jar=launcher_jar, mode=mode):
                options = () if mode is None else (f"-Dt.fromException={mode}",)
                bundle = self.gui_bundle(main_class, launcher_jar=launcher_jar, options=options, args=args)
                result = bundle.run()
                self.assertEqual(result.returncode, 1)
                trace, alert, after = result.stderr.partition(ALERT_MESSAGE + "\n")
                self.assertEqual(after, text + "\n")
                self.assertIn("\tat fixture.", trace)

    def test_failing_report_step_describes_its_own_failure_without_alert(self):
        cases = [
            (launch_support.variant_jar("no-from-exception"),
             'Exception in thread "main" java.lang.NoSuchMethodError: fromException'),
            (SCRIPTED, 'Exception in thread "main" java.lang.UnsupportedOperationException: '
                       "fromException fails on purpose"),
        ]
        for launcher_jar, first_line in cases:
            with self.subTest(launcher_jar=launcher_jar):
                bundle = self.gui_bundle("fixture.Throw", launcher_jar=launcher_jar,
                                         options=("-Dt.fromException=throw",))
                result = bundle.run()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.split("\n")[0], first_line)
                self.assertNotIn(ALERT_MESSAGE, result.stderr)
                # The application's own exception was cleared before the report and is not printed.
                self.assertNotIn("fixture failure", result.stderr)

    def test_main_method_left_unset_by_the_java_side_is_fatal(self):
        for mode in ("null-method", "null-class"):
            with self.subTest(mode=mode):
                bundle = self.gui_bundle("fixture.Echo", launcher_jar=SCRIPTED, options=(f"-Dt.prepare={mode}",))
                result = bundle.run()
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", "The Java-side launcher did not provide the application's main method.\n"))


if __name__ == "__main__":
    unittest.main()
