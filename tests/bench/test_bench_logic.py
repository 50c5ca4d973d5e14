"""The start-up benchmark's arithmetic, on fixtures small enough to count by hand: the split of a
callgrind dump into the launcher's own instructions and the rest, the paired ratios of
interleaved wall times with their noise band, and the size of a runtime on disk."""

import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TAVREL_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "bench"))

from tavrel_bench import callgrind, subjects, table, timing  # noqa: E402

LOADER = "/lib64/ld-linux-x86-64.so.2"
LAUNCHER = "/app/Sample.app/Contents/MacOS/sample"
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"
LIBJVM = "/app/Sample.app/Contents/runtime/Contents/Home/lib/server/libjvm.so"

# A dump as callgrind writes it (names compressed to numbers after their first use). Self costs:
# loader 120 (start 100, lazy binding 20), launcher 205, libc 540, libjvm 200; total 1,065.
# The C library enters the launcher twice (process start, thread start), and pthread_once calls
# back into it once.
DUMP = f"""# callgrind format
version: 1
creator: callgrind-3.19.0
positions: line
events: Ir
summary: 1065

ob=(1) {LOADER}
fl=(1) ???
fn=(1) _dl_start_user
0 100
cob=(2) {LAUNCHER}
cfi=(2) ???
cfn=(2) (below main)
calls=1 0
0 705

fn=(3) call_init
cob=(4) {LIBJVM}
cfi=(1)
cfn=(4) _GLOBAL__sub_I_jvm.cpp
calls=1 0
0 200

fn=(5) _dl_runtime_resolve_xsave
0 20

ob=(4)
fl=(1)
fn=(4)
0 200

ob=(2)
fl=(2)
fn=(2)
0 10
cob=(3) {LIBC}
cfi=(1)
cfn=(6) __libc_start_main@@GLIBC_2.34
calls=1 0
0 695

fn=(7) main
0 50
cob=(3)
cfi=(1)
cfn=(8) malloc
calls=2 0
0 30
cob=(1)
cfi=(1)
cfn=(5)
calls=1 0
0 20
cob=(3)
cfi=(1)
cfn=(9) dlopen@@GLIBC_2.34
calls=1 0
0 400
cob=(3)
cfi=(1)
cfn=(10) pthread_once@@GLIBC_2.34
calls=1 0
0 150

fn=(11) callback()
0 100

fn=(12) run_jvm(void*)
0 45
cob=(3)
cfi=(1)
cfn=(13) strlen
calls=1 0
0 15

ob=(3)
fl=(1)
fn=(6)
0 40
cob=(2)
cfi=(2)
cfn=(7)
calls=1 0
0 650

fn=(8)
0 30
fn=(9)
0 400
fn=(10)
0 50
cob=(2)
cfi=(2)
cfn=(11)
calls=1 0
0 100

fn=(14) start_thread
0 5
cob=(2)
cfi=(2)
cfn=(12)
calls=1 0
0 60

fn=(13)
0 15

totals: 1065
"""


class CallgrindSplit(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="tavrel-bench-test-")
        self.addCleanup(directory.cleanup)
        path = os.path.join(directory.name, "callgrind.out.1")
        with open(path, "w") as dump:
            dump.write(DUMP)
        self.profile = callgrind.parse(path)

    def test_self_costs_by_object(self):
        self.assertEqual(self.profile.total, 1065)
        self.assertEqual(self.profile.self_by_object,
                         {LOADER: 120, LAUNCHER: 205, LIBC: 540, LIBJVM: 200})

    def test_own_code_counts_its_calls_once_and_not_the_code_that_enters_it(self):
        # Own: its self cost 205 without the 100 of the callback, which is inside pthread_once's
        # 150; then malloc 30, lazy binding 20, pthread_once 150, strlen 15. Not the 695 of
        # __libc_start_main (main is inside it) and not the dlopen, which has its own column.
        self.assertEqual(callgrind.split(self.profile, [LAUNCHER]), {
            "total": 1065, "own": 320, "dlopen": 400, "loader": 120, "runtime": 540, "jvm": 200,
        })

    def test_own_functions_lists_self_and_calls_out_by_function(self):
        rows = {name: (own, out) for name, own, out in callgrind.own_functions(self.profile, [LAUNCHER])}
        self.assertEqual(rows["main"], (50, 600))
        self.assertEqual(rows["run_jvm(void*)"], (45, 15))
        self.assertEqual(rows["(below main)"], (10, 0))
        self.assertEqual(callgrind.own_functions(self.profile, [LAUNCHER], 1)[0][0], "main")

    def test_a_dump_is_complete_only_with_its_totals_line(self):
        with tempfile.TemporaryDirectory(prefix="tavrel-bench-test-") as directory:
            path = os.path.join(directory, "partial")
            with open(path, "w") as dump:
                dump.write(DUMP[:DUMP.index("totals:")])
            self.assertFalse(callgrind._complete(path))
            with open(path, "a") as dump:
                dump.write("totals: 1065\n")
            self.assertTrue(callgrind._complete(path))
            self.assertFalse(callgrind._complete(os.path.join(directory, "absent")))


class PairedRatios(unittest.TestCase):
    def test_ratio_noise_and_verdict(self):
        cases = [
            # A's even rounds sit at 1.0 and its odd ones at 1.1: a band of 1/1.1 - 1, about 9 %,
            # so a 5 % difference is noise.
            ([1.0, 1.1, 1.0, 1.1], [1.0, 1.0, 1.0, 1.0], 1.05, 0.0909, True),
            # Steady commands, twice as slow: outside a zero band.
            ([2.0, 2.0, 2.0, 2.0], [1.0, 1.0, 1.0, 1.0], 2.0, 0.0, False),
            # Load that falls on both alike cancels in the per-round ratios.
            ([1.2, 3.6, 3.6, 1.2], [1.0, 3.0, 3.0, 1.0], 1.2, 0.0, False),
        ]
        for a, b, ratio, noise, inside in cases:
            with self.subTest(a=a, b=b):
                paired = timing.Paired(a, b)
                self.assertAlmostEqual(paired.ratio, ratio, places=3)
                self.assertAlmostEqual(paired.noise, noise, places=3)
                self.assertEqual(paired.inside_noise, inside)

    def test_too_few_rounds_give_no_noise_band(self):
        self.assertTrue(math.isnan(timing.same_command_noise([1.0, 2.0, 3.0])))
        self.assertEqual(table.paired_note(timing.Paired([1.0, 2.0], [1.0, 2.0])), "too few rounds to judge noise")

    def test_interquartile_range(self):
        self.assertEqual(timing.spread([4.0, 1.0, 3.0, 2.0, 5.0]), (2.0, 4.0))
        self.assertEqual(timing.spread([7.0]), (7.0, 7.0))

    def test_a_target_is_met_only_at_or_below_its_limit_whatever_the_noise(self):
        text, met = table.at_most(1.00)
        self.assertEqual(text, "≤ 1.00")
        self.assertTrue(met(1.00))
        self.assertTrue(met(0.97))
        self.assertFalse(met(1.001))
        _, strict = table.at_most(0.30)
        self.assertTrue(strict(0.30))
        self.assertFalse(strict(0.31))
        # A ratio over the limit by less than the noise band misses; the note says the run
        # cannot tell it from the limit.
        row = table.Row("a / b", "", "", "b", 1.03, table.at_most(1.00), table.paired_note(
            timing.Paired([1.03] * 8, [1.0] * 8, noise=0.05)))
        rendered = table.render([row])
        self.assertIn("MISSES target; inside the noise (±5.0 %)", rendered)


class TreeSize(unittest.TestCase):
    def test_counts_regular_files_once_and_follows_no_link(self):
        with tempfile.TemporaryDirectory() as outside, tempfile.TemporaryDirectory() as root:
            with open(os.path.join(outside, "big"), "wb") as f:
                f.write(b"x" * 100_000)
            os.makedirs(os.path.join(root, "lib"))
            with open(os.path.join(root, "lib", "a"), "wb") as f:
                f.write(b"y" * 10)
            with open(os.path.join(root, "b"), "wb") as f:
                f.write(b"z" * 5)
            os.link(os.path.join(root, "lib", "a"), os.path.join(root, "a-again"))
            os.symlink(os.path.join(outside, "big"), os.path.join(root, "lib", "big"))
            os.symlink(outside, os.path.join(root, "linked-dir"))
            self.assertEqual(subjects.tree_size(root), 15)



class WholeRunSpread(unittest.TestCase):
    def test_spread_is_the_range_over_the_median(self):
        self.assertAlmostEqual(callgrind.spread_of_runs([100, 102, 101]), 2 / 101)
        self.assertEqual(callgrind.spread_of_runs([5, 5]), 0.0)
        self.assertAlmostEqual(callgrind.spread_of_runs([90, 100, 110, 200]), 110 / 105)

    def test_total_of_a_dump(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "callgrind.out")
            with open(path, "w") as f:
                f.write(DUMP)
            self.assertEqual(callgrind.total_of(path), 1065)


class NewerJdk(unittest.TestCase):
    """Which JDK the ahead-of-time rows run on: the newest of version 24 or later that has a
    java command, found by its release file; none on a machine with only older ones."""

    def make_jdk(self, root, name, release, java=True):
        home = os.path.join(root, name)
        os.makedirs(os.path.join(home, "bin"))
        if release is not None:
            with open(os.path.join(home, "release"), "w") as f:
                f.write(release)
        if java:
            open(os.path.join(home, "bin", "java"), "w").close()
        return home

    def test_versions_from_release_files(self):
        with tempfile.TemporaryDirectory() as root:
            for release, expected in (('JAVA_VERSION="25.0.3"\n', 25), ('JAVA_VERSION="17.0.15"', 17),
                                      ('JAVA_VERSION="1.8.0_402"\n', 8), ('IMPLEMENTOR="x"\n', None),
                                      (None, None)):
                home = self.make_jdk(root, f"jdk{len(os.listdir(root))}", release)
                self.assertEqual(subjects.feature_version(home), expected, release)

    def test_the_newest_of_24_or_later_with_a_java_command(self):
        with tempfile.TemporaryDirectory() as root:
            self.make_jdk(root, "java-17", 'JAVA_VERSION="17.0.15"\n')
            self.assertIsNone(subjects.newer_jdk(root))
            self.make_jdk(root, "jdk-24", 'JAVA_VERSION="24.0.1"\n')
            newest = self.make_jdk(root, "jdk-25", 'JAVA_VERSION="25.0.3"\n')
            self.make_jdk(root, "jdk-26-no-java", 'JAVA_VERSION="26"\n', java=False)
            os.symlink(newest, os.path.join(root, "default-java"))
            self.assertEqual(subjects.newer_jdk(root), newest)
        self.assertIsNone(subjects.newer_jdk(os.path.join(tempfile.gettempdir(), "no-such-jvm-directory")))

if __name__ == "__main__":
    unittest.main()
