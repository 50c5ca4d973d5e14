"""The process entry, end to end: blocks burned into the test launcher (the product's process entry
and launcher library, whose Java launch is replaced by a reporter of the record and of the thread
it runs on) start the launch on the right thread with the right stack, or end with a clear line."""

import json
import os
import resource
import signal
import subprocess
import unittest

from tavrel_test import TEST_LAUNCHER, TemporaryDirectoryTestCase, clean_env, pack, run


class ProcessEntryTest(TemporaryDirectoryTestCase):

    def burn(self, *block_arguments, name="launcher"):
        block = os.path.join(self.tmp, name + ".block")
        pack("block", "--out", block, *block_arguments)
        launcher = os.path.join(self.tmp, name)
        pack("burn", "--launcher", TEST_LAUNCHER, "--block", block, "--out", launcher)
        return launcher

    def launch(self, launcher, *arguments, **kwargs):
        result = run([launcher, *arguments], env=clean_env(), **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_launch_thread_gets_the_burned_stack_size_and_no_guard_region(self):
        for stack_size in (2097152, 8388608, 32768):
            with self.subTest(stack_size=stack_size):
                if stack_size < 1 << 20 and os.environ.get("TAVREL_SANITIZE") == "thread":
                    self.skipTest("ThreadSanitizer raises every thread stack below its own minimum")
                record = self.launch(self.burn("--main-class", "a.B", "--stack-size", str(stack_size)))
                self.assertFalse(record["on_main_thread"])
                self.assertEqual(record["stack_size"], stack_size)
                self.assertEqual(record["thread_stack_size"], stack_size)
                self.assertEqual(record["thread_guard_size"], 0)

    def test_launch_thread_is_named_and_keeps_the_signal_state_the_process_was_given(self):
        # The JVM takes SIGINT, SIGTERM and SIGHUP over for its shutdown unless they are ignored
        # when it starts; the launcher changes neither their mask nor their disposition, so the
        # JVM thread sees them as the java command's would.
        launcher = self.burn("--main-class", "a.B")

        def start_with(ignored=(), blocked=()):
            def apply():
                for number in ignored:
                    signal.signal(number, signal.SIG_IGN)
                signal.pthread_sigmask(signal.SIG_SETMASK, set(blocked))
                for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    if number not in ignored:
                        signal.signal(number, signal.SIG_DFL)
            return apply

        cases = [
            ("defaults", start_with(), [], []),
            ("INT ignored, as in a shell's background job", start_with(ignored=(signal.SIGINT,)), [], ["INT"]),
            ("TERM and HUP blocked", start_with(blocked=(signal.SIGTERM, signal.SIGHUP)), ["TERM", "HUP"], []),
        ]
        for name, preexec, blocked, ignored in cases:
            with self.subTest(case=name):
                result = subprocess.run([launcher], env=clean_env(), preexec_fn=preexec, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, timeout=20)
                self.assertEqual(result.returncode, 0, result.stderr)
                record = json.loads(result.stdout)
                self.assertEqual((record["thread_name"], record["blocked_signals"], record["ignored_signals"]),
                                 ("java-main", blocked, ignored))

    def test_refused_stack_size_still_runs_the_launch_with_the_default_stack(self):
        default = self.launch(self.burn("--main-class", "a.B", "--stack-size", "0"))
        self.assertFalse(default["on_main_thread"])
        self.assertEqual(default["thread_guard_size"], 0)
        self.assertGreaterEqual(default["thread_stack_size"], 16384)
        # Below the thread library's minimum: refused like 0, so the same default stack.
        tiny = self.launch(self.burn("--main-class", "a.B", "--stack-size", "1000", name="tiny"))
        self.assertEqual(tiny["thread_stack_size"], default["thread_stack_size"])

    def test_run_on_main_thread_runs_the_launch_on_the_main_thread(self):
        record = self.launch(self.burn("--main-class", "a.B", "--run-on-main-thread"))
        self.assertTrue(record["run_on_main_thread"])
        self.assertTrue(record["on_main_thread"])

    def test_command_line_is_saved_as_main_received_it(self):
        launcher = self.burn("--main-class", "a.B", "--arg=built-in")
        self.assertEqual(self.launch(launcher)["argv"], [launcher])
        arguments = ["--open", "two words", "", "&&", "é"]
        record = self.launch(launcher, *arguments)
        self.assertEqual([a.encode("latin-1").decode("utf-8") for a in record["argv"]], [launcher, *arguments])
        self.assertEqual(record["app_args"], ["built-in"])

    @unittest.skipIf(os.environ.get("TAVREL_SANITIZE"),
                     "the sanitizer runtime reserves terabytes of shadow memory, so no address-space limit fits")
    def test_a_stack_too_large_to_map_falls_back_to_the_default_or_says_why_no_thread_starts(self):
        launcher = self.burn("--main-class", "a.B", "--stack-size", str(0xF0000000))
        default = self.launch(self.burn("--main-class", "a.B", "--stack-size", "0", name="default"))
        address_space = 1 << 30  # too small for a 3.75 GiB stack

        def limits(default_stack):
            def apply():
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
                if default_stack is not None:
                    # The thread library's default stack follows this limit: now it does not fit either.
                    resource.setrlimit(resource.RLIMIT_STACK, (default_stack, resource.RLIM_INFINITY))
            return apply

        refused = ("[quenmar.tavrel:thread] The thread java-main cannot have a stack of 4026531840 bytes "
                   "(Resource temporarily unavailable); it gets the system's default stack.\n")
        result = subprocess.run([launcher], env=clean_env(TAVREL_LOG_STDERR="1"), preexec_fn=limits(None),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        thread_lines = [line for line in result.stderr.splitlines(keepends=True) if line.startswith("[quenmar.tavrel:thread]")]
        self.assertEqual((result.returncode, thread_lines), (0, [refused]))
        self.assertEqual(json.loads(result.stdout)["thread_stack_size"], default["thread_stack_size"])

        result = subprocess.run([launcher], env=clean_env(), preexec_fn=limits(2 * address_space),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "Failed to start the thread of the Java application: Resource temporarily unavailable\n"))

    def test_damaged_block_ends_before_main_with_one_line(self):
        # 255 options are claimed but the area holds only one more string (its fill) after them.
        # tavrel-pack refuses to burn such a block, so the area is written with objcopy.
        block = b"\x00\x00\x20\x00\x00" + b"a.B\x00" + b"\xff" + b"-Dx\x00"
        area = os.path.join(self.tmp, "damaged.area")
        with open(area, "wb") as f:
            f.write(block + b"_" * (16463 - len(block)) + b"\0")
        launcher = os.path.join(self.tmp, "damaged")
        subprocess.run(["objcopy", f"--update-section=.tavrel_config={area}", TEST_LAUNCHER, launcher],
                       check=True, timeout=30)
        result = run([launcher], env=clean_env(), timeout=20)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr,
                         r"^The launch configuration burned into this launcher is damaged: "
                         r"a JVM option runs past the end of the area \(at offset \d+\)\.\n$")


if __name__ == "__main__":
    unittest.main()
