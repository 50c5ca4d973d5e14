"""The launcher's exit status and what it writes to standard error, for each way a launch ends:
a normal return, the last non-daemon thread, System.exit, a signal, an escaped exception, a
missing or failing Java-side launcher, a JVM that cannot be created, and a path too long for the
launcher.
Each case runs in both thread layouts (a JVM thread of its own, and the main thread)."""

import os
import shutil
import signal
import tempfile
import unittest

import launch_support
import tavrel_test
from launch_support import ALERT_MESSAGE, finish, make_bundle, read_line, stop

THREAD_MODES = {"jvm thread": False, "main thread": True}

THROW_TEXT = ("java.lang.IllegalStateException: fixture failure\n"
              "at fixture.Throw.fail(Throw.java:17)\n"
              "Root cause: java.io.IOException: disk full\n"
              "at fixture.Throw.fail(Throw.java:16)")
THROW_TRACE_START = "java.lang.IllegalStateException: fixture failure\n\tat fixture.Throw.fail(Throw.java:17)\n"


def padding_dirs(extra):
    """Directory names that lengthen a path by exactly `extra` bytes, each with its "/"."""
    parts = []
    while extra > 0:
        size = min(extra, 201)
        if extra - size == 1:
            size -= 1
        parts.append("d" * (size - 1))
        extra -= size
    return parts


class ExitStatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-launch-")
        cls.bundles = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def bundle(self, main_class, *, main_thread, console=True, launcher_jar=None, options=()):
        """One bundle per configuration, shared by every case that only changes arguments."""
        key = (main_class, main_thread, console, launcher_jar, options)
        if key not in self.bundles:
            parent = os.path.join(self.tmp, str(len(self.bundles)))
            os.mkdir(parent)
            self.bundles[key] = make_bundle(parent, main_class, console=console, run_on_main_thread=main_thread,
                                            launcher_jar=launcher_jar, options=options)
        return self.bundles[key]

    def test_status_is_what_the_application_ends_with(self):
        cases = [
            # main class, arguments, status, standard output
            ("fixture.Trivial", [], 0, ""),
            ("fixture.Exit", ["7"], 7, ""),
            ("fixture.Exit", ["0"], 0, ""),
            ("fixture.Exit", ["7", "after-main"], 7, ""),
            ("fixture.Exit", ["3", "after-main"], 3, ""),
        ]
        for mode, main_thread in THREAD_MODES.items():
            for main_class, args, status, out in cases:
                with self.subTest(mode=mode, main_class=main_class, args=args):
                    result = self.bundle(main_class, main_thread=main_thread).run(*args)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, ""))

    def test_process_ends_with_status_0_only_after_the_last_non_daemon_thread(self):
        for mode, main_thread in THREAD_MODES.items():
            with self.subTest(mode=mode):
                flag = os.path.join(self.tmp, f"flag-{main_thread}")
                process = self.bundle("fixture.WaitForFile", main_thread=main_thread).start(flag)
                self.addCleanup(stop, process)
                self.assertEqual(read_line(process), b"main returns")
                self.assertIsNone(process.poll(), "the process ended while a non-daemon thread ran")
                with open(flag, "w"):
                    pass
                self.assertEqual(finish(process), (0, "file seen\n", ""))

    def test_a_signal_runs_the_shutdown_hooks_and_ends_with_128_plus_its_number(self):
        # As under java: the JVM takes SIGINT, SIGTERM and SIGHUP over while main runs and while
        # DestroyJavaVM waits for the last non-daemon thread.
        for mode, main_thread in THREAD_MODES.items():
            for where in ("in-main", "after-main"):
                for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(mode=mode, where=where, signal=number.name):
                        process = self.bundle("fixture.Hook", main_thread=main_thread).start(where)
                        self.addCleanup(stop, process)
                        self.assertEqual(read_line(process), b"ready")
                        process.send_signal(number)
                        self.assertEqual(finish(process), (128 + number, "hook ran\n", ""))

    def test_escaped_exception_ends_with_status_1_after_its_stack_trace(self):
        for mode, main_thread in THREAD_MODES.items():
            with self.subTest(mode=mode, app="console"):
                result = self.bundle("fixture.Throw", main_thread=main_thread).run()
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(THROW_TRACE_START), result.stderr)
                self.assertIn("Caused by: java.io.IOException: disk full\n", result.stderr)
                self.assertNotIn(ALERT_MESSAGE, result.stderr)
            with self.subTest(mode=mode, app="gui"):
                # Without a display the alert writes its two texts to standard error.
                result = self.bundle("fixture.Throw", main_thread=main_thread, console=False).run()
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(THROW_TRACE_START), result.stderr)
                self.assertTrue(result.stderr.endswith(f"\n{ALERT_MESSAGE}\n{THROW_TEXT}\n"), result.stderr)
                trace, _, _ = result.stderr.partition(ALERT_MESSAGE)
                self.assertIn("Caused by: java.io.IOException: disk full\n", trace)
            with self.subTest(mode=mode, app="gui", language="de"):
                # The alert's own words in the user's language; the Java side's text as it is.
                result = self.bundle("fixture.Throw", main_thread=main_thread, console=False).run(
                    env=tavrel_test.clean_env(LANG="de_DE.UTF-8", LC_ALL=None, LC_MESSAGES=None))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith(
                    "\nIn der Anwendung ist ein interner Fehler aufgetreten. Sie muss beendet werden.\n"
                    f"{THROW_TEXT}\n"), result.stderr)

    def test_failing_static_initialiser_of_the_main_class_is_the_applications_exception(self):
        # The class is initialised as its main method is called, as under java: the failure is
        # reported as one escaping the application, with its alert.
        trace = ("java.lang.ExceptionInInitializerError\n"
                 "Caused by: java.lang.IllegalStateException: broken initialiser\n"
                 "\tat fixture.BadInit.<clinit>(BadInit.java:7)\n")
        text = ("java.lang.ExceptionInInitializerError\n"
                "Root cause: java.lang.IllegalStateException: broken initialiser\n"
                "at fixture.BadInit.<clinit>(BadInit.java:7)")
        for mode, main_thread in THREAD_MODES.items():
            for console in (True, False):
                with self.subTest(mode=mode, console=console):
                    result = self.bundle("fixture.BadInit", main_thread=main_thread, console=console).run()
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(result.stderr, trace + ("" if console else f"{ALERT_MESSAGE}\n{text}\n"))

    def test_failed_bootstrap_ends_with_status_1_and_the_exception_without_alert(self):
        cases = [
            # main class, launcher jar, first line of standard error, further text
            ("fixture.Trivial", launch_support.variant_jar("no-launcher"),
             'Exception in thread "main" java.lang.NoClassDefFoundError: quenmar/tavrel/launcher/Launcher',
             "Caused by: java.lang.ClassNotFoundException: quenmar.tavrel.launcher.Launcher"),
            ("fixture.Trivial", launch_support.variant_jar("no-prepare"),
             'Exception in thread "main" java.lang.NoSuchMethodError: '
             "static Lquenmar/tavrel/launcher/Launcher;.prepare(Ljava/lang/String;)V", ""),
            ("fixture.Missing", None,
             'Exception in thread "main" quenmar.tavrel.launcher.LaunchException: '
             "The application's main class fixture.Missing was not found on the class path.",
             "Caused by: java.lang.ClassNotFoundException: fixture.Missing"),
            ("fixture.NoMain", None,
             'Exception in thread "main" quenmar.tavrel.launcher.LaunchException: '
             "The application's main class fixture.NoMain has no method public static void main(String[]).",
             "\tat quenmar.tavrel.launcher.Launcher.prepare(Launcher.java:"),
        ]
        for mode, main_thread in THREAD_MODES.items():
            for main_class, launcher_jar, first_line, further in cases:
                with self.subTest(mode=mode, main_class=main_class, launcher_jar=launcher_jar):
                    bundle = self.bundle(main_class, main_thread=main_thread, console=False, launcher_jar=launcher_jar)
                    result = bundle.run()
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.split("\n")[0], first_line)
                    self.assertIn(further, result.stderr)
                    self.assertNotIn(ALERT_MESSAGE, result.stderr)
                    self.assertEqual(result.stdout, "")

    def test_unrecognised_jvm_option_fails_the_creation(self):
        for mode, main_thread in THREAD_MODES.items():
            with self.subTest(mode=mode):
                result = self.bundle("fixture.Trivial", main_thread=main_thread, console=False,
                                     options=("-XX:+NoSuchOption",)).run()
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith("\nFailed to create JVM: Error 0xfffffffa\n"), result.stderr)
                self.assertIn("Unrecognized VM option 'NoSuchOption'", result.stdout + result.stderr)
        # The launcher's own line in the user's language; the JVM's words are its own.
        result = self.bundle("fixture.Trivial", main_thread=False, console=False,
                             options=("-XX:+NoSuchOption",)).run(
            env=tavrel_test.clean_env(LANG="es_ES.UTF-8", LC_ALL=None, LC_MESSAGES=None))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith("\nNo se pudo crear la JVM: error 0xfffffffa\n"), result.stderr)

    def test_executable_path_must_fit_the_2048_byte_buffer(self):
        bundle = self.bundle("fixture.Trivial", main_thread=False)
        contents = os.path.dirname(os.path.dirname(bundle.executable))
        tail = os.path.join("Fixture.app", "Contents", "MacOS", os.path.basename(bundle.executable))
        # With its NUL, a path of 2,047 bytes fills the buffer exactly; one more does not fit.
        cases = [(2047, 0, ""), (2048, 1, "Path to executable is too long, have 2048 bytes buffer space.\n")]
        for length, status, err in cases:
            with self.subTest(length=length):
                parent = os.path.join(os.path.realpath(self.tmp), f"deep{length}")
                deep = os.path.join(parent, *padding_dirs(length - len(os.path.join(parent, tail))))
                shutil.copytree(contents, os.path.join(deep, "Fixture.app", "Contents"), symlinks=True)
                executable = os.path.join(deep, tail)
                self.assertEqual(len(executable.encode()), length)
                result = tavrel_test.run([executable], env=tavrel_test.clean_env(), cwd=self.tmp)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (status, "", err))

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_path_that_does_not_fit_looks_at_nothing_outside_the_bundle(self):
        # With a feed the launcher looks for the update framework before the JVM launch fails;
        # without a bundle path it must not look for one at the file system's root.
        parent = os.path.join(self.tmp, "feed")
        os.mkdir(parent)
        out = os.path.join(parent, "Feed.app")
        tavrel_test.pack("bundle", "--out", out, "--name", "Feed", "--main-class", "fixture.Trivial",
                         "--link-runtime", "--jar", launch_support.FIXTURES_JAR,
                         "--feed-url", "http://127.0.0.1:9/appcast.xml", "--aggressive-updates")
        tail = os.path.join("Feed.app", "Contents", "MacOS", "feed")
        deep_parent = os.path.join(os.path.realpath(self.tmp), "deep-feed")
        deep = os.path.join(deep_parent, *padding_dirs(2100 - len(os.path.join(deep_parent, tail))))
        shutil.copytree(os.path.join(out, "Contents"), os.path.join(deep, "Feed.app", "Contents"), symlinks=True)
        trace = os.path.join(self.tmp, "feed.trace")
        result = tavrel_test.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, os.path.join(deep, tail)],
                                 env=tavrel_test.clean_env(), cwd=self.tmp)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "Path to executable is too long, have 2048 bytes buffer space.\n"))
        with open(trace) as file:
            outside = [line for line in file if any(f'"{root}{name}' in line for root in ("/", "//")
                                                    for name in ("Frameworks", "Info.plist"))]
        self.assertEqual(outside, [])


if __name__ == "__main__":
    unittest.main()
