"""`tavrel-pack bundle --app-cds`: a training run of the packed application at pack time leaves a
class-data archive in the bundle that the bundle's JVM maps; a training run that fails or does
not end is reported in one line and leaves a bundle without the archive that still runs; an
application that does not end by itself (a window application) trains for a given time under a
display of its own and is then asked to end. The
bundles link the JDK as their runtime and run the real launcher."""

import http.server
import os
import re
import shutil
import tempfile
import threading
import unittest

import tavrel_test
from tavrel_test import LAUNCHER, TEST_LAUNCHER, UPDATE_FRAMEWORK
from pack_support import shown_record
from app_cds_support import MAIN_CLASS, WITHOUT_ARCHIVE, class_sources, find_aot_jdk, has_ended, make_trainee_jar

ARCHIVE_OPTIONS = [b"-XX:SharedArchiveFile=&&/app-cds.jsa", b"-Xlog:cds+dynamic=off"]
LOG_OPTION = "-Xlog:class+load=info:stderr"


def pack_bundle(app, jar, *extra, launcher=LAUNCHER, console=True, timeout=120):
    return tavrel_test.run([tavrel_test.PACK, "bundle", "--out", app, "--main-class", MAIN_CLASS, "--jar", jar,
                            *(["--console"] if console else []), "--link-runtime", "--launcher", launcher, *extra],
                           timeout=timeout)


def executable(app):
    return os.path.join(app, "Contents", "MacOS", "main")


def run_bundle(app, *args):
    return tavrel_test.run([executable(app), *args], env=tavrel_test.clean_env(), timeout=60,
                           cwd=os.path.dirname(app))


class TrainedBundle(unittest.TestCase):
    """One bundle whose training run records its arguments, shared by the cases that read it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.jar = make_trainee_jar(cls.tmp)
        cls.parent = os.path.join(cls.tmp, "out")
        os.mkdir(cls.parent)
        cls.app = os.path.join(cls.parent, "Trainee.app")
        cls.recorded = os.path.join(cls.tmp, "recorded-arguments")
        cls.training_args = ["record", cls.recorded, "--option=-Xmx1m", "", "two words", "--app-cds", "-x"]
        cls.packed = pack_bundle(cls.app, cls.jar, f"--option={LOG_OPTION}", "--name", "Main",
                                 "--app-cds", *cls.training_args)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_pack_reports_the_training_run(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stderr)
        self.assertEqual(self.packed.stderr, "")
        lines = self.packed.stdout.splitlines()
        self.assertEqual(lines[0], "Running the application once to train its class-data archive (at most 120 s)")
        self.assertRegex(lines[1], r"^The class-data archive is in the bundle: Contents/Resources/app-cds\.jsa "
                                   r"\([1-9][0-9]* KiB; the training run took [0-9]+\.[0-9] s\)$")
        self.assertEqual(lines[2:], [f"The bundle is ready: {self.app}", f"Run it with: {executable(self.app)}"])
        # The training launcher's scratch directory is gone.
        self.assertEqual(os.listdir(self.parent), ["Trainee.app"])

    def test_training_run_got_every_word_after_app_cds(self):
        with open(self.recorded, "rb") as f:
            self.assertEqual(f.read().split(b"\0"), [arg.encode() for arg in self.training_args])

    def test_bundle_holds_the_archive_and_names_it(self):
        resources = os.path.join(self.app, "Contents", "Resources")
        self.assertEqual(sorted(os.listdir(resources)), ["app-cds.jsa", "trainee.jar"])
        self.assertGreater(os.path.getsize(os.path.join(resources, "app-cds.jsa")), 0)
        self.assertEqual(os.listdir(os.path.join(self.app, "Contents", "MacOS")), ["main"])
        options = shown_record(executable(self.app))["jvm_options"]
        # The archive's options come after the bundle's own and before the user's; one records
        # the archive's size for the launcher.
        size = os.path.getsize(os.path.join(resources, "app-cds.jsa"))
        self.assertEqual(options[-4:], [ARCHIVE_OPTIONS[0], b"-Dtavrel.archive.size=%d" % size, ARCHIVE_OPTIONS[1],
                                        LOG_OPTION.encode()])
        self.assertEqual(options[-5], b"-XX:+DisableAttachMechanism")
        self.assertFalse([o for o in options if o.startswith(b"-XX:ArchiveClassesAtExit")], options)

    def test_the_bundles_jvm_maps_the_archive(self):
        result = run_bundle(self.app)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "trained \n")
        sources = class_sources(result.stderr)
        self.assertEqual(sources.get(MAIN_CLASS), "shared objects file (top)", result.stderr[-2000:])
        self.assertEqual(sources.get("java.lang.Object"), "shared objects file")
        # The launcher defines its Java side itself, as in a bundle without the archive: that
        # costs fewer instructions than an archived second jar, whose classes still take their
        # class loader's calls.
        self.assertRegex(result.stderr, r"(?m)\[class,load\] quenmar\.tavrel\.launcher\.Launcher$")

    def test_an_archive_that_is_not_the_packed_one_is_left_out_with_one_line(self):
        # A JVM maps an archive cut short past the file's end and dies of SIGBUS at every start.
        archive = os.path.join(self.app, "Contents", "Resources", "app-cds.jsa")
        packed = os.path.getsize(archive)
        saved = os.path.join(self.tmp, "saved-app-cds.jsa")
        shutil.copy2(archive, saved)

        def restore():
            if os.path.exists(archive):
                os.remove(archive)
            shutil.copy2(saved, archive)

        self.addCleanup(restore)
        env = tavrel_test.clean_env(TAVREL_LOG_STDERR="1")

        def cut(size):
            os.chmod(archive, 0o644)
            os.truncate(archive, size)

        def launch_lines(stderr):
            return [line for line in stderr.splitlines() if line.startswith("[quenmar.tavrel:launch]")]

        cases = [
            ("cut to half", lambda: cut(packed // 2), f"has {packed // 2} bytes"),
            ("cut to one page", lambda: cut(4096), "has 4096 bytes"),
            ("one byte longer", lambda: cut(packed + 1), f"has {packed + 1} bytes"),
            ("missing", lambda: os.remove(archive), "is missing"),
        ]
        for name, damage, found in cases:
            with self.subTest(case=name):
                restore()
                damage()
                result = tavrel_test.run([executable(self.app), name], env=env, timeout=60, cwd=self.tmp)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                self.assertEqual(result.stdout, f"trained {name}\n")
                sources = class_sources(result.stderr)
                self.assertTrue(sources.get(MAIN_CLASS, "").startswith("file:"), sources.get(MAIN_CLASS))
                self.assertEqual(sources.get("java.lang.Object"), "shared objects file")
                self.assertEqual(launch_lines(result.stderr),
                                 [f"[quenmar.tavrel:launch] The class-data archive {os.path.realpath(archive)} "
                                  f"{found}, not the {packed} bytes packed with the application; the "
                                  "application starts without it."])
        with self.subTest(case="the packed archive"):
            restore()
            result = tavrel_test.run([executable(self.app)], env=env, timeout=60, cwd=self.tmp)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            self.assertEqual(launch_lines(result.stderr), [])
            self.assertEqual(class_sources(result.stderr).get(MAIN_CLASS), "shared objects file (top)")

    def test_a_moved_bundle_starts_quietly_without_it(self):
        moved = os.path.join(self.tmp, "elsewhere", "Moved.app")
        shutil.copytree(self.app, moved, symlinks=True)
        result = run_bundle(moved, "after-the-move")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "trained after-the-move\n")
        sources = class_sources(result.stderr)
        self.assertTrue(sources.get(MAIN_CLASS, "").startswith("file:"), sources.get(MAIN_CLASS))
        self.assertEqual(sources.get("java.lang.Object"), "shared objects file")
        self.assertNotIn("Unable to use shared archive", result.stdout + result.stderr)


AOT_JDK = find_aot_jdk()
AOT_OPTIONS = [b"-XX:AOTCache=&&/app-cds.jsa", b"-Xlog:aot=off", b"-Xlog:cds=off"]


@unittest.skipIf(AOT_JDK is None, "skipped: no JDK 25 or newer in /usr/lib/jvm, so the ahead-of-time cache "
                                  "of --app-cds is not tested on this machine")
class AheadOfTimeCache(unittest.TestCase):
    """On a runtime of JDK 25 or newer, --app-cds trains the JDK's ahead-of-time cache instead of
    a dynamic archive, with the same safety: a moved bundle still starts, a failed training
    builds the bundle without the cache."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.jar = make_trainee_jar(cls.tmp)
        cls.app = os.path.join(cls.tmp, "out", "Ahead.app")
        os.mkdir(os.path.dirname(cls.app))
        cls.packed = pack_bundle(cls.app, cls.jar, "--runtime", AOT_JDK, f"--option={LOG_OPTION}", "--name", "Main",
                                 "--app-cds", timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_bundle_trains_and_maps_the_cache(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stderr)
        self.assertEqual(self.packed.stderr, "")
        self.assertGreater(os.path.getsize(os.path.join(self.app, "Contents", "Resources", "app-cds.jsa")), 0)
        options = shown_record(executable(self.app))["jvm_options"]
        size = os.path.getsize(os.path.join(self.app, "Contents", "Resources", "app-cds.jsa"))
        self.assertEqual(options[-5:], [AOT_OPTIONS[0], b"-Dtavrel.archive.size=%d" % size, *AOT_OPTIONS[1:],
                                        LOG_OPTION.encode()])
        self.assertFalse([o for o in options if o.startswith((b"-XX:SharedArchiveFile", b"-XX:AOTCacheOutput"))],
                         options)
        result = run_bundle(self.app, "cached")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "trained cached\n")
        sources = class_sources(result.stderr)
        self.assertTrue(sources.get(MAIN_CLASS, "").startswith("shared objects file"), result.stderr[-2000:])

    def test_a_moved_bundle_still_starts_quietly(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stderr)
        moved = os.path.join(self.tmp, "elsewhere", "Moved.app")
        shutil.copytree(self.app, moved, symlinks=True)
        result = run_bundle(moved, "after-the-move")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "trained after-the-move\n")
        self.assertNotIn("[warning]", result.stdout + result.stderr)

    def test_a_failed_training_builds_the_bundle_without_the_cache(self):
        app = os.path.join(self.tmp, "Failing.app")
        result = pack_bundle(app, self.jar, "--runtime", AOT_JDK, "--app-cds", "fail", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "tavrel-pack: warning: the training run failed with status 3 "
                                        f"(Error: the training input is missing){WITHOUT_ARCHIVE}\n")
        self.assertNotIn("app-cds.jsa", os.listdir(os.path.join(app, "Contents", "Resources")))
        options = shown_record(executable(app))["jvm_options"]
        self.assertFalse([o for o in options if b"AOT" in o], options)
        ran = run_bundle(app, "plain")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, "trained plain\n")


class TrainingRuns(tavrel_test.TemporaryDirectoryTestCase):
    """A training run that fails, throws, writes nothing or never ends: one warning line, exit
    status 0, and a bundle without the archive or its options that still runs. And what a
    training run's environment lacks."""

    def setUp(self):
        super().setUp()
        self.jar = make_trainee_jar(self.tmp)

    def assert_built_without_archive(self, app, result, warning):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, f"tavrel-pack: warning: the training run {warning}{WITHOUT_ARCHIVE}\n")
        self.assertEqual(result.stdout.splitlines()[-1], f"Run it with: {executable(app)}")
        self.assertNotIn("app-cds.jsa", os.listdir(os.path.join(app, "Contents", "Resources")))
        self.assertEqual(os.listdir(os.path.dirname(app)), [os.path.basename(app)])
        options = shown_record(executable(app))["jvm_options"]
        self.assertEqual(options[-1], b"-XX:+DisableAttachMechanism")
        self.assertFalse([o for o in options if b"Archive" in o or b"cds" in o], options)

    def test_failing_runs(self):
        cases = [
            (["fail"], LAUNCHER, "failed with status 3 (Error: the training input is missing)"),
            (["throw"], LAUNCHER, "failed with status 1 (java.lang.IllegalStateException: training broke)"),
            # The reporting launcher ends with status 0 without starting a JVM.
            ([], TEST_LAUNCHER, "ended without writing an archive"),
        ]
        for number, (args, launcher, warning) in enumerate(cases):
            with self.subTest(warning):
                parent = os.path.join(self.tmp, f"case{number}")
                os.mkdir(parent)
                app = os.path.join(parent, "Main.app")
                result = pack_bundle(app, self.jar, "--app-cds", *args, launcher=launcher)
                self.assert_built_without_archive(app, result, warning)
                if launcher == LAUNCHER:
                    run = run_bundle(app, "afterwards")
                    self.assertEqual((run.returncode, run.stdout), (0, "trained afterwards\n"), run.stderr)

    def test_a_run_that_does_not_end_is_stopped_with_what_it_started(self):
        parent = os.path.join(self.tmp, "out")
        os.mkdir(parent)
        app = os.path.join(parent, "Main.app")
        child_pid = os.path.join(self.tmp, "child-pid")
        result = pack_bundle(app, self.jar, "--app-cds-timeout", "3", "--app-cds", "hang", child_pid)
        self.assert_built_without_archive(app, result, "did not end within 3 s and was stopped")
        with open(child_pid) as f:
            self.assertTrue(has_ended(f.read()), "the training run's child process is still running")
        run = run_bundle(app)
        self.assertEqual((run.returncode, run.stdout), (0, "trained \n"), run.stderr)

    def test_the_training_run_has_no_display_and_forces_no_update(self):
        parent = os.path.join(self.tmp, "out")
        os.mkdir(parent)
        app = os.path.join(parent, "Main.app")
        seen = os.path.join(self.tmp, "environment")
        env = dict(os.environ, DISPLAY=":99", WAYLAND_DISPLAY="wayland-9", FORCE_UPDATE_CHECK="1",
                   TAVREL_KEPT="kept")
        result = tavrel_test.run([tavrel_test.PACK, "bundle", "--out", app, "--main-class", MAIN_CLASS,
                                  "--jar", self.jar, "--console", "--link-runtime", "--launcher", LAUNCHER,
                                  "--app-cds", "environment", seen], env=env, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        with open(seen) as f:
            self.assertEqual(f.read(), "DISPLAY unset\nWAYLAND_DISPLAY unset\nFORCE_UPDATE_CHECK unset\n"
                                       "TAVREL_KEPT=kept\n")
        self.assertTrue(os.path.isfile(os.path.join(app, "Contents", "Resources", "app-cds.jsa")))


class TrainingForAWhile(tavrel_test.TemporaryDirectoryTestCase):
    """--app-cds-seconds: an application that does not end by itself runs for the given time and
    is then asked to end, its JVM writing the archive as it exits; a window application runs
    under a display that tavrel-pack starts for it, never the packager's own. An application that
    does not end when asked is stopped at the time-out and packed without the archive."""

    def setUp(self):
        super().setUp()
        self.jar = make_trainee_jar(self.tmp)
        # A display that does not exist: a training run that used the packager's display could
        # not open its window there.
        self.env = dict(os.environ, DISPLAY=":4242")
        self.env.pop("WAYLAND_DISPLAY", None)

    def pack(self, app, *extra, console=False, runtime=()):
        return tavrel_test.run([tavrel_test.PACK, "bundle", "--out", app, "--main-class", MAIN_CLASS,
                                "--jar", self.jar, *(["--console"] if console else []), "--link-runtime",
                                *runtime, "--launcher", LAUNCHER, f"--option={LOG_OPTION}", *extra],
                               env=self.env, timeout=300)

    def check_window_application(self, runtime, top_source):
        if not tavrel_test.XServer.available():
            self.skipTest("Xvfb and xdotool are not installed")
        app = os.path.join(self.tmp, "Window.app")
        shown = os.path.join(self.tmp, "training-display")
        # Generous: the run must get as far as its frame on a busy machine.
        result = self.pack(app, "--app-cds-seconds", "12", "--app-cds-timeout", "200", *runtime,
                           "--app-cds", "window", shown, "stay")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn("Running the application for 12 s under a virtual display of its own to train its "
                      "class-data archive, then asking it to end (at most 200 s in all)\n", result.stdout)
        self.assertIn("The class-data archive is in the bundle: Contents/Resources/app-cds.jsa", result.stdout)
        with open(shown) as f:
            display = f.read()
        self.assertRegex(display, r"^:[0-9]+$")
        self.assertNotEqual(display, ":4242")
        # The display went with the training run.
        self.assertFalse(os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), display)
        with tavrel_test.XServer() as x:
            run = tavrel_test.run([executable(app), "window", os.path.join(self.tmp, "later"), "exit"],
                                  env=x.env(tavrel_test.clean_env()), timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        sources = class_sources(run.stderr)
        self.assertEqual(sources.get("javax.swing.JFrame"), top_source, run.stderr[-3000:])

    def test_a_window_application_trains_under_a_display_of_its_own(self):
        self.check_window_application((), "shared objects file (top)")

    @unittest.skipIf(AOT_JDK is None, "skipped: no JDK 25 or newer in /usr/lib/jvm")
    def test_a_window_application_trains_the_ahead_of_time_cache(self):
        self.check_window_application(("--runtime", AOT_JDK), "shared objects file")

    def test_a_console_application_that_waits_is_asked_to_end(self):
        app = os.path.join(self.tmp, "Waiting.app")
        waiting = os.path.join(self.tmp, "waiting")
        # Generous, as everywhere here: the request to end must come after the application's main
        # method is running, also on a busy machine, or there is nothing for the JVM to write.
        result = self.pack(app, "--app-cds-seconds", "10", "--app-cds", "wait", waiting, console=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn("Running the application for 10 s to train its class-data archive, then asking it to end "
                      "(at most 120 s in all)\n", result.stdout)
        self.assertTrue(os.path.exists(waiting))
        self.assertTrue(os.path.isfile(os.path.join(app, "Contents", "Resources", "app-cds.jsa")))

    def test_an_application_that_does_not_end_when_asked_is_packed_without_the_archive(self):
        app = os.path.join(self.tmp, "Stubborn.app")
        # The request must find the never-ending shutdown hook added, also on a busy machine.
        result = self.pack(app, "--app-cds-seconds", "8", "--app-cds-timeout", "16", "--app-cds", "stubborn",
                           console=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "tavrel-pack: warning: the training run did not end within 16 s and was "
                                        f"stopped{WITHOUT_ARCHIVE}\n")
        self.assertNotIn("app-cds.jsa", os.listdir(os.path.join(app, "Contents", "Resources")))

    def test_the_run_time_must_leave_room_within_the_time_out(self):
        result = self.pack(os.path.join(self.tmp, "Short.app"), "--app-cds-seconds", "30", "--app-cds-timeout", "30",
                           "--app-cds", console=True)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "tavrel-pack: --app-cds-seconds must be shorter than --app-cds-timeout (30 s), which "
                             "bounds the whole training run\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "Short.app")))


class RecordingServer:
    """A loopback HTTP server that answers 404 to everything and records the paths asked for."""

    def __enter__(self):
        self.paths = []
        paths = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


class TrainingWithUpdates(tavrel_test.TemporaryDirectoryTestCase):

    def test_the_training_run_never_checks_for_updates(self):
        if not os.path.exists(UPDATE_FRAMEWORK):
            self.skipTest(f"the update framework is not built yet ({UPDATE_FRAMEWORK} is missing)")
        jar = make_trainee_jar(self.tmp)
        app = os.path.join(self.tmp, "Main.app")
        key = os.path.join(self.tmp, "update.key")
        tavrel_test.pack("generate-key", "--out", key)
        with RecordingServer() as server:
            # Not a console application, so that the bundle's launcher asks for the published
            # version before its JVM starts.
            result = pack_bundle(app, jar, "--feed-url", server.url("/feed/appcast.xml"), "--aggressive-updates",
                                 "--public-key", key + ".pub", "--app-cds", console=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            self.assertEqual(server.paths, [])
            self.assertTrue(os.path.isfile(os.path.join(app, "Contents", "Resources", "app-cds.jsa")))
            self.assertEqual(shown_record(executable(app))["flags"], 0x08)
            # The bundle itself does ask the feed's server, so the silence above means something.
            run = run_bundle(app)
            self.assertEqual((run.returncode, run.stdout), (0, "trained \n"), run.stderr)
            self.assertIn("/feed/metadata.properties", server.paths)


if __name__ == "__main__":
    unittest.main()
