"""System.exit and the launcher's own exit against the JVM's end, in both thread layouts: from
main while the main thread parks in its run loop, from another thread while main waits, from a
thread that wakes just as main returns and the launcher detaches and destroys the VM, and from
shutdown hooks that halt while DestroyJavaVM runs them; and, on a virtual display, each of these
ends with a window of the desktop toolkit open. Every case runs many times, with the moment of
the exit moved in small steps, and must end with its status (and, without a window, nothing on
standard error): no crash, no JVM error report, no sanitizer report, no hang.

A shutdown hook that calls System.exit is not among the cases: the Java platform defines that
call to block for ever while hooks run, and the plain java command hangs on it just the same."""

import shutil
import tempfile
import unittest

import tavrel_test
from exit_support import ExitCaseMixin, display_env, on_display, pack_bundle, repeat, run_once

THREAD_MODES = {"jvm thread": False, "main thread": True}

# name, fixture arguments for run i, statuses the run may end with. Steps of 25 microseconds
# move a thread's exit across the launcher's detach and DestroyJavaVM.
CASES = [
    ("main returns", lambda i: ["return"], {0}),
    ("System.exit in main", lambda i: ["exit-in-main", "7"], {7}),
    ("System.exit(0) in main", lambda i: ["exit-in-main", "0"], {0}),
    ("System.exit from a thread while main waits", lambda i: ["exit-from-thread", "9"], {9}),
    ("non-daemon thread exits as main returns",
     lambda i: ["exit-after-main", "5", str(25 * i)], {5}),
    # DestroyJavaVM does not wait for a daemon thread: whichever exit comes first wins.
    ("daemon thread exits as main returns",
     lambda i: ["daemon-exit-after-main", "5", str(25 * i)], {0, 5}),
    ("shutdown hook halts during DestroyJavaVM", lambda i: ["halt-in-hook", "6"], {6}),
    ("shutdown hook halts during System.exit", lambda i: ["exit-then-halt-in-hook", "3", "6"], {6}),
]


def nothing_on_stderr(run):
    if run.stderr:
        return "standard error was not empty"
    return None


class ExitAgainstTheJvm(ExitCaseMixin, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        cls.launchers = {mode: pack_bundle(cls.tmp, f"Exit{main_thread}", run_on_main_thread=main_thread)
                         for mode, main_thread in THREAD_MODES.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_each_way_of_ending_gives_its_status_and_a_clean_end(self):
        env = tavrel_test.clean_env()
        for mode, launcher in self.launchers.items():
            for name, arguments, statuses in CASES:
                with self.subTest(mode=mode, case=name):
                    runs = repeat(lambda i: run_once([launcher, *arguments(i)], env, self.tmp))
                    self.assertRuns(runs, statuses, nothing_on_stderr)

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_ending_with_a_window_open(self):
        # The desktop toolkit's threads run while the launcher reports an exception and exits
        # (a console application, so no alert), while System.exit shuts the toolkit down, while
        # DestroyJavaVM waits for the window's event thread, and while windows come and go
        # without pause. Steps of 2 ms after the window shows, of 10 ms for the last case.
        cases = [
            ("exception", lambda i: ["frame-then-throw", str(2000 * i)], {1}),
            ("System.exit", lambda i: ["frame-then-exit", "4", str(2000 * i)], {4}),
            ("System.exit as main returns", lambda i: ["frame-then-return", "5", str(2000 * i)], {5}),
            ("System.exit among new windows", lambda i: ["frames-then-exit", "4", str(10000 * i)], {4}),
        ]
        with tavrel_test.XServer() as x:
            env = display_env(x)
            for mode, launcher in self.launchers.items():
                for name, arguments, statuses in cases:
                    with self.subTest(mode=mode, case=name):
                        runs = repeat(lambda i: on_display(lambda: run_once([launcher, *arguments(i)], env,
                                                                            self.tmp)))
                        self.assertRuns(runs, statuses)


if __name__ == "__main__":
    unittest.main()
