"""What the end of the process keeps, whichever thread ends it: a line that a JNI library wrote
with fprintf and never flushed, and the line of an exit handler that the library registered with
atexit. Each ending runs in both thread layouts and under the plain java command, which keeps
both lines; the launcher must keep them just the same."""

import os
import shutil
import tempfile
import unittest

import tavrel_test
from exit_support import FIXTURE_JAR, TRACE_START, ExitCaseMixin, pack_bundle, repeat, run_once

LIBRARY = os.path.join(tavrel_test.BUILD_DIR, "tests", "exit", "lib", "libexit_native_output.so")
JAVA = os.path.join(tavrel_test.JDK_HOME, "bin", "java")

EXPECTED_FILES = {"fprintf.txt": "written by fprintf\n", "atexit.txt": "written by the exit handler\n"}

# ending, status: main returns (the launcher's exit after DestroyJavaVM), System.exit on the
# thread that ran main and on another one (the JVM's exit), an escaped exception (the report's).
ENDINGS = [("return", 0), ("exit", 5), ("exit-from-thread", 6), ("throw", 1)]
THREAD_MODES = {"jvm thread": False, "main thread": True}


class ExitKeepsOutput(ExitCaseMixin, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-exit-")
        cls.commands = {mode: [pack_bundle(cls.tmp, f"Output{main_thread}", run_on_main_thread=main_thread)]
                        for mode, main_thread in THREAD_MODES.items()}
        # In a sanitizer build the JNI library needs the sanitizer's runtime, which only the
        # instrumented launcher brings along.
        if not os.environ.get("TAVREL_SANITIZE"):
            cls.commands["plain java"] = [JAVA, "-cp", f"{FIXTURE_JAR}:{tavrel_test.LAUNCHER_JAR}", "exitcase.Main"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_unflushed_streams_and_library_exit_handlers_are_kept(self):
        env = tavrel_test.clean_env()
        for mode, command in self.commands.items():
            for ending, status in ENDINGS:
                with self.subTest(mode=mode, ending=ending):
                    def one_run(i):
                        out = os.path.join(self.tmp, f"{mode}-{ending}-{i}".replace(" ", "-"))
                        os.mkdir(out)
                        run = run_once([*command, "native-output", LIBRARY, out, ending], env, self.tmp)
                        run.files = {}
                        for name in EXPECTED_FILES:
                            with open(os.path.join(out, name)) as file:
                                run.files[name] = file.read()
                        return run

                    def check(run):
                        if run.files != EXPECTED_FILES:
                            return f"the files hold {run.files}"
                        if ending == "throw":
                            return None if TRACE_START in run.stderr else "no stack trace"
                        return "standard error was not empty" if run.stderr else None

                    # A few runs side by side, so that the end is also seen on a busy machine.
                    self.assertRuns(repeat(one_run, repeats=4), {status}, check)


if __name__ == "__main__":
    unittest.main()
