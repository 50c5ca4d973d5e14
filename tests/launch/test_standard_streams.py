"""The standard streams that the application gets when the launcher was started without some of
them: a closed one is /dev/null, so that no file that the launcher or the JVM opens (the system
log's connection, the first-start marker, a jar) takes its number and receives the application's
output; the streams it was given stay as they are."""

import os
import shutil
import subprocess
import tempfile
import unittest

import tavrel_test
from launch_support import make_bundle

NAMES = {0: "standard input", 1: "standard output", 2: "standard error"}


class StandardStreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-launch-")
        for name in ("thread", "main"):
            os.mkdir(os.path.join(cls.tmp, name))
        cls.bundles = {False: make_bundle(os.path.join(cls.tmp, "thread"), "fixture.Streams"),
                       True: make_bundle(os.path.join(cls.tmp, "main"), "fixture.Streams", run_on_main_thread=True)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def start_without(self, bundle, closed, report):
        """Runs the bundle with pipes for its three streams, less the ones in `closed`."""
        def close_streams():
            for fd in closed:
                os.close(fd)
        process = subprocess.Popen([bundle.executable, report], env=tavrel_test.clean_env(), cwd=bundle.parent,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=close_streams)
        try:
            out, err = process.communicate(b"", timeout=tavrel_test.DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise AssertionError("the launcher did not end in time")
        return process.returncode, out.decode(), err.decode()

    def test_a_stream_started_closed_is_dev_null_and_the_others_stay(self):
        cases = [(0,), (1,), (2,), (1, 2), (0, 1, 2)]
        for main_thread, bundle in self.bundles.items():
            for closed in cases:
                with self.subTest(main_thread=main_thread, closed=[NAMES[fd] for fd in closed]):
                    report = os.path.join(self.tmp, "streams.txt")
                    status, out, err = self.start_without(bundle, closed, report)
                    self.assertEqual(status, 0, err)
                    with open(report) as file:
                        targets = file.read().splitlines()
                    for fd, target in enumerate(targets):
                        if fd in closed:
                            self.assertEqual(target, "/dev/null", NAMES[fd])
                        else:
                            self.assertTrue(target.startswith("pipe:"), f"{NAMES[fd]}: {target}")
                    self.assertEqual(out, "" if 1 in closed else "to standard output\n")
                    self.assertEqual(err, "" if 2 in closed else "to standard error\n")


if __name__ == "__main__":
    unittest.main()
