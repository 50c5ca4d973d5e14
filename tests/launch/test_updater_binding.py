"""The native update-check method: bound when the application has the updater class, and neither
its absence nor an updater class without a matching method stops the application. That the
launcher exports the method and its table is checked with its other exports (config/test_binary.py)."""

import json
import unittest

import tavrel_test
from launch_support import FIXTURES_JAR, make_bundle, variant_jar
from tavrel_test import LAUNCHER, LAUNCHER_JAR

NO_MATCHING_METHOD = ("The application's updater class has no matching native method; "
                      "online update checks are not available.\n")


class UpdaterBindingTest(tavrel_test.TemporaryDirectoryTestCase):
    def test_application_can_ask_for_update_checks_before_any_update_exists(self):
        for main_thread in (False, True):
            with self.subTest(run_on_main_thread=main_thread):
                bundle = make_bundle(self.tmp, "fixture.CallUpdater", name=f"Call{main_thread}",
                                     run_on_main_thread=main_thread)
                result = bundle.run()
                self.assertEqual((result.returncode, result.stdout), (0, "checked twice\n"), result.stderr)
                self.assertNotIn("UnsatisfiedLinkError", result.stderr)
                self.assertNotIn("not available", result.stderr)

    def test_application_starts_without_a_usable_updater_class(self):
        cases = [
            ("no-updater", ""),
            ("mismatched-updater", NO_MATCHING_METHOD),
        ]
        for jar, err in cases:
            with self.subTest(launcher_jar=jar):
                bundle = make_bundle(self.tmp, "fixture.Echo", name=jar, launcher_jar=variant_jar(jar))
                result = bundle.run("still", "starts")
                self.assertEqual((result.returncode, result.stderr), (0, err))
                self.assertEqual(json.loads(result.stdout)["args"], ["still", "starts"])

    def test_update_check_outside_the_launcher_does_no_harm(self):
        java = f"{tavrel_test.JDK_HOME}/bin/java"
        result = tavrel_test.run([java, "-cp", f"{FIXTURES_JAR}:{LAUNCHER_JAR}", "fixture.CallUpdater"],
                                 env=tavrel_test.clean_env(), cwd=self.tmp)
        self.assertEqual((result.returncode, result.stdout), (0, "checked twice\n"))
        self.assertEqual(result.stderr, "Online update checks are not available: "
                                        "the application was not started by its native launcher.\n")


if __name__ == "__main__":
    unittest.main()
