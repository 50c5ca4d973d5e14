"""exit on one thread while others use the platform layer's main thread: waiting in
main_queue_async_and_wait, flooding the main queue, posting notifications, with timers firing,
with the main thread inside application_run or a work item that calls exit itself, and, on a
virtual display, with the main thread inside GTK and Xlib; and what the early end that prevents
the libraries' exit-time destructors keeps of an ordinary exit. Each case runs many times with the
exit moved in small steps, and must end with the fixture's status 7 and nothing on standard
error."""

import shutil
import tempfile
import unittest

import tavrel_test
from exit_support import (GTK_FIXTURE, LATE_LIBRARY, QUEUE_FIXTURE, REPEATS, ExitCaseMixin, display_env, on_display,
                          repeat, run_once)

MODES = ["wait", "flood", "exit-in-item", "timers", "notify", "application"]


def nothing_on_stderr(run):
    return "standard error was not empty" if run.stderr else None


class ExitAgainstThePlatformLayer(ExitCaseMixin, unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_exit_at_any_moment_ends_with_its_status(self):
        env = tavrel_test.clean_env()
        for mode in MODES:
            with self.subTest(mode=mode):
                runs = repeat(lambda i: run_once([QUEUE_FIXTURE, mode, str(50 * i)], env, self.tmp, timeout=20))
                self.assertRuns(runs, {7}, nothing_on_stderr)

    def test_the_early_end_keeps_buffered_output_and_later_exit_handlers(self):
        env = tavrel_test.clean_env()
        runs = repeat(lambda i: run_once([QUEUE_FIXTURE, "end", str(50 * i)], env, self.tmp, timeout=20))

        def output_kept(run):
            if (run.stdout, run.stderr) != ("buffered text", "later exit handler ran\n"):
                return f"standard output {run.stdout!r}, standard error {run.stderr!r}"
            return None

        self.assertRuns(runs, {7}, output_kept)

    def test_the_early_end_skips_the_destructors_of_libraries_loaded_later(self):
        # GTK loads Mesa and LLVM (C++ libraries with thousands of static objects) while it
        # probes a display's OpenGL visuals at the first alert; their destructors must no more
        # run on the exiting thread, under the main thread still inside them, than those of the
        # libraries loaded at start. Their atexit handlers still run.
        run = run_once([QUEUE_FIXTURE, "late-library", LATE_LIBRARY], tavrel_test.clean_env(), self.tmp,
                       timeout=20)
        self.assertEqual((run.status, run.stderr), (7, "late library exit handler ran\n"), run.describe())

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_exit_while_the_main_thread_is_inside_gtk_ends_with_its_status(self):
        # Xlib frees its global lock in an exit-time destructor; the main thread, making and
        # destroying dialogs and switching Xlib's error handler, must never reach it freed.
        # The window is narrow outside the sanitizer builds, so this cheap case runs five times
        # as often as the others, with the exit in steps of 1 ms past GTK's start-up.
        with tavrel_test.XServer() as x:
            env = display_env(x)
            runs = repeat(lambda i: on_display(lambda: run_once([GTK_FIXTURE, str(1000 * (i % 40))], env, self.tmp,
                                                                timeout=20)),
                          repeats=5 * REPEATS)
            self.assertRuns(runs, {7}, nothing_on_stderr)


if __name__ == "__main__":
    unittest.main()
