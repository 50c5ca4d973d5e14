"""A sanitizer build, end to end: every product loads the sanitizer runtime, and a fault in an
instrumented program ends it with the runtime's report and status 66 under the options that the
tests pass, while a clean run writes nothing of the runtime's. The fault fixture holds its
exit-time destructors as the launcher does, and ThreadSanitizer still checks them."""

import os
import unittest

from tavrel_test import BUILD_DIR, LAUNCHER, PACK, TEST_LAUNCHER, UPDATE_FRAMEWORK, run

SANITIZE = os.environ.get("TAVREL_SANITIZE", "")
FIXTURE = os.path.join(BUILD_DIR, "bin", "sanitizer_fault_fixture")

RUNTIMES = {"address": ("libasan.so", "libubsan.so"), "thread": ("libtsan.so",)}
# Each fault with what its report must say.
FAULTS = {
    "address": (("heap-overflow", ("ERROR: AddressSanitizer: heap-buffer-overflow on address",)),
                ("signed-overflow", ("runtime error: signed integer overflow: "
                                     "2147483647 + 1 cannot be represented in type 'int'",))),
    "thread": (("race", ("WARNING: ThreadSanitizer: data race",)),
               # A thread's write against the exit-time destructor that the platform layer held.
               ("exit-destructor-race", ("WARNING: ThreadSanitizer: data race",
                                         "in ~WrittenAtExit", "__cxa_finalize", "platform/linux/application.cpp"))),
}
# Runs that must end cleanly; under ThreadSanitizer that includes a destructor registered on
# another thread and run at exit, which the held registration orders after the construction.
CLEAN = {"address": ("none",), "thread": ("none", "exit-destructor-ordered")}


@unittest.skipUnless(SANITIZE, "only a sanitizer build (TAVREL_SANITIZE set) has instrumented products")
class SanitizerBuildTest(unittest.TestCase):

    def test_every_product_loads_the_sanitizer_runtime(self):
        for product in (LAUNCHER, TEST_LAUNCHER, PACK, UPDATE_FRAMEWORK, FIXTURE):
            needed = run(["readelf", "--dynamic", product], timeout=30).stdout
            for runtime in RUNTIMES[SANITIZE]:
                with self.subTest(product=os.path.basename(product), runtime=runtime):
                    self.assertRegex(needed, r"\(NEEDED\)\s+Shared library: \[" + runtime.replace(".", r"\.")
                                     + r"\.\d+\]")

    def test_a_fault_ends_the_program_with_its_report_and_status_66(self):
        for fault, report in FAULTS[SANITIZE]:
            with self.subTest(fault=fault):
                result = run([FIXTURE, fault], timeout=30)
                self.assertEqual((result.returncode, result.stdout), (66, ""), result.stderr)
                for part in report:
                    self.assertIn(part, result.stderr)

    def test_a_clean_run_writes_nothing_of_the_runtime(self):
        for case in CLEAN[SANITIZE]:
            with self.subTest(case=case):
                result = run([FIXTURE, case], timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, f"{case} 0\n", ""))


if __name__ == "__main__":
    unittest.main()
