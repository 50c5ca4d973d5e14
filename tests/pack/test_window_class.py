"""The X11 class of a bundle's windows: a main class whose static initialiser starts the toolkit
(a static JFrame, as Jmol has) gets the WM_CLASS that `java -jar` gives it, because the main
class is initialised as its main method is called; the bundle's Info.plist keeps that class for
the installers, which write it into their desktop entries as StartupWMClass."""

import os
import plistlib
import re
import shutil
import subprocess
import tempfile
import unittest

import tavrel_test
from tavrel_test import JDK_HOME, LAUNCHER, PACK

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = tavrel_test.clean_env(NO_AT_BRIDGE="1")


@unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
class WindowClass(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        classes = os.path.join(cls.tmp, "classes")
        cls.jar = os.path.join(cls.tmp, "frame.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes,
                         os.path.join(HERE, "window_class", "frame", "StaticFrame.java")],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", cls.jar,
                         "--main-class", "frame.StaticFrame", "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            assert result.returncode == 0, result.stderr
        cls.app = os.path.join(cls.tmp, "Frame.app")
        result = tavrel_test.run([PACK, "bundle", "--out", cls.app, "--name", "Frame", "--launcher", LAUNCHER,
                                  "--jar", cls.jar, "--link-runtime"], timeout=120)
        assert result.returncode == 0, result.stdout + result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def window_class(self, server, command, title):
        """WM_CLASS of the window titled `title` that `command` opens, as xprop prints it."""
        env = server.env(ENV)
        process = subprocess.Popen([*command, title], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (process.kill(), process.communicate(timeout=30)))
        found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                                env=env, timeout=120)
        self.assertEqual(found.returncode, 0, found.stderr)
        shown = tavrel_test.run(["xprop", "-id", found.stdout.split()[0], "WM_CLASS"], env=env, timeout=30)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        return shown.stdout.strip()

    def test_the_bundles_window_has_the_class_java_gives_it_and_its_entry_names(self):
        with tavrel_test.XServer() as server:
            java = self.window_class(server, [os.path.join(JDK_HOME, "bin", "java"), "-jar", self.jar], "by java")
            ours = self.window_class(server, [os.path.join(self.app, "Contents", "MacOS", "frame")], "by the bundle")
        self.assertEqual(java, 'WM_CLASS(STRING) = "frame-StaticFrame", "frame-StaticFrame"')
        self.assertEqual(ours, java)
        # Installers write the class into the desktop entry as StartupWMClass, by which the desktop
        # matches the windows (the second WM_CLASS string) to the entry.
        with open(os.path.join(self.app, "Contents", "Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["TavrelStartupWMClass"], re.findall(r'"([^"]*)"', ours)[1])

if __name__ == "__main__":
    unittest.main()
