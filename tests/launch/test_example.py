"""The sample application in a bundle: one console line without a display; on a (virtual)
display a window that keeps the process alive until its Quit button closes it, then status 0."""

import os
import re
import unittest

import tavrel_test
from launch_support import finish, make_bundle, stop

HELLO_JAR = os.path.join(tavrel_test.BUILD_DIR, "examples", "hello.jar")
MAIN_CLASS = "quenmar.tavrel.examples.hello.Hello"


class ExampleTest(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.bundle = make_bundle(self.tmp, MAIN_CLASS, name="Hello", jars=(HELLO_JAR,), console=False)

    def test_without_a_display_it_greets_on_the_console(self):
        result = self.bundle.run()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout, "^Hello from the sample application, running on Java [0-9][0-9A-Za-z.+_-]* in "
                         + re.escape(self.bundle.app_dir()) + "\n$")

    @unittest.skipUnless(tavrel_test.XServer.available(), "needs Xvfb and xdotool")
    def test_window_keeps_the_process_alive_until_quit(self):
        with tavrel_test.XServer() as x:
            process = self.bundle.start(env=x.env(tavrel_test.clean_env()))
            self.addCleanup(stop, process)
            window = x.wait_for_window(process.pid)
            self.assertIsNone(process.poll(), "the process ended while its window was open")
            geometry = tavrel_test.run(["xdotool", "getwindowgeometry", "--shell", window], env=x.env(os.environ))
            size = dict(line.split("=") for line in geometry.stdout.split())
            # Quit is the last button of the row along the window's bottom right edge.
            tavrel_test.run(["xdotool", "mousemove", "--window", window, str(int(size["WIDTH"]) - 15),
                             str(int(size["HEIGHT"]) - 15), "click", "1"], env=x.env(os.environ), timeout=10)
            status, out, err = finish(process)
            self.assertEqual((status, out, err), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
