"""The scripts' job count (scripts/jobs.sh): CMAKE_BUILD_PARALLEL_LEVEL when it is a whole number
from 1, every core when it is unset or empty, and a refusal in one line otherwise."""

import os
import unittest

import tavrel_test
from tavrel_test import SOURCE_DIR, run

JOBS = os.path.join(SOURCE_DIR, "scripts", "jobs.sh")


class Jobs(unittest.TestCase):

    def jobs(self, value):
        env = tavrel_test.clean_env(CMAKE_BUILD_PARALLEL_LEVEL=value)
        return run(["bash", "-c", f'source "{JOBS}" && echo "$jobs $CMAKE_BUILD_PARALLEL_LEVEL"'], env=env)

    def test_the_variable_sets_the_jobs_and_is_passed_on(self):
        cores = str(len(os.sched_getaffinity(0)))  # what nproc counts
        for value, expected in (("3", "3 3"), ("12", "12 12"), (None, f"{cores} {cores}"), ("", f"{cores} {cores}")):
            with self.subTest(value):
                result = self.jobs(value)
                self.assertEqual((result.returncode, result.stdout.strip(), result.stderr), (0, expected, ""))

    def test_other_values_are_refused(self):
        for value in ("0", "-2", "two", "4 ", "08"):
            with self.subTest(value):
                result = self.jobs(value)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr, f"CMAKE_BUILD_PARALLEL_LEVEL is '{value}'; set it to a whole number "
                                                "from 1, or unset it to use every core\n")


if __name__ == "__main__":
    unittest.main()
