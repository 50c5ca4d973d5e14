"""The relaunch after an install when exit comes on other threads than the main one: exit on a
second thread starts the new version once, in the working directory the install recorded, with
no descriptor but the standard ones and the steps pipe, and with the default signal state; two
threads that call exit at the same moment start it once; a thread that watches a descriptor of
its own never sees it gone before the exec; a thread whose exit comes while another one is in the
relaunch waits for it rather than ending the process; and a new version that cannot be started
ends the process with one line and status 1, not with the status of the exit."""

import os
import select
import shutil
import subprocess
import tempfile
import unittest

import tavrel_test
from exit_support import REPEATS, ExitCaseMixin, Run, repeat

FIXTURE = os.path.join(tavrel_test.BUILD_DIR, "bin", "relaunch_exit_fixture")
WAIT = 60


class Started:
    """The fixture running in `cwd` with the install's steps pipe, a standard input the test
    writes to, and one more descriptor that the new version must not inherit."""

    def __init__(self, mode, cwd, **env):
        self.steps, steps_writer = os.pipe()
        self.stray, stray_writer = os.pipe()
        self.steps_fd = steps_writer
        # Standard input stays open until the end: at its end the fixture's main thread gives up.
        stdin, self.input = os.pipe()
        environment = tavrel_test.clean_env(TAVREL_INSTALL_TEST_STEPS_FD=str(steps_writer), **env)
        self.process = subprocess.Popen([FIXTURE, mode], env=environment, cwd=cwd, stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        pass_fds=(steps_writer, stray_writer))
        for fd in (stdin, steps_writer, stray_writer):
            os.close(fd)
        self.seen = []
        self.pending = b""

    def wait_for_step(self, step):
        """Reads steps until `step`; False when the pipe ends or nothing comes in time."""
        while step not in self.seen:
            ready, _, _ = select.select([self.steps], [], [], WAIT)
            chunk = os.read(self.steps, 4096) if ready else b""
            if not chunk:
                return False
            self.pending += chunk
            *lines, self.pending = self.pending.split(b"\n")
            self.seen += [line.decode() for line in lines]
        return True

    def finish(self, mode):
        """Ends the run (killing it after WAIT seconds) and returns it, with the steps it passed."""
        try:
            out, err = self.process.communicate(timeout=WAIT)
            status = self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            status = None
        self.wait_for_step("the end of the pipe")
        os.close(self.input)
        os.close(self.steps)
        os.close(self.stray)
        run = Run([FIXTURE, mode], status, out.decode(errors="replace"), err.decode(errors="replace"),
                  [f"steps: {self.seen}"])
        run.steps = self.seen
        return run


class RelaunchFromOtherThreads(ExitCaseMixin, unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_exit_on_other_threads_starts_the_new_version_once(self):
        for mode in ("other-thread", "two-threads", "watched"):
            with self.subTest(mode=mode):
                def run(i):
                    started = Started(mode, self.tmp)
                    started.fds = f"0,1,2,{started.steps_fd}"
                    result = started.finish(mode)
                    result.fds = started.fds
                    return result

                def started_once(run):
                    expected = (f"relaunched args=[{mode}] cwd={self.tmp} fds={run.fds} usr1=default "
                                "usr2=default term-blocked=no\n")
                    if run.stdout != expected or run.stderr:
                        return f"expected exactly {expected!r} on standard output and nothing on standard error"
                    # The other thread's exit, when it came during the relaunch, waited for it.
                    if sorted(run.steps) not in (["relaunch-armed", "relaunching"],
                                                 ["relaunch-armed", "relaunch-awaited", "relaunching"]):
                        return "the relaunch did not run exactly once"
                    return None

                self.assertRuns(repeat(run, repeats=REPEATS), {5}, started_once)

    def test_an_exit_while_another_thread_relaunches_waits_for_it(self):
        # The second thread stops inside the relaunch, before its exec; the main thread's exit,
        # which comes then, must not end the process under it.
        started = Started("other-thread", self.tmp, TAVREL_INSTALL_TEST_STOP_AT="relaunching")
        self.addCleanup(lambda: started.process.poll() is None and started.process.kill())
        if not started.wait_for_step("relaunching"):
            self.fail("the relaunch never began; " + started.finish("other-thread").describe())
        os.write(started.input, b"go\n")
        awaited = started.wait_for_step("relaunch-awaited")
        alive = started.process.poll() is None
        started.process.kill()
        run = started.finish("other-thread")
        self.assertTrue(awaited and alive, "the second exit ended the process under the relaunch; " + run.describe())

    def test_a_new_version_that_cannot_start_ends_with_one_line_and_status_1(self):
        run = Started("exec-fails", self.tmp).finish("exec-fails")
        self.assertEqual((run.status, run.stdout, run.stderr),
                         (1, "", f"tavrel-update: cannot start the new version {self.tmp}/no-such-launcher: "
                                 "No such file or directory\n"), run.describe())


if __name__ == "__main__":
    unittest.main()
