"""--splash: the bundle's launcher shows the image through the runtime's splash-screen library
before the JVM starts, the application finds it as java.awt.SplashScreen, and its first window
closes it, as with `java -splash:`; under Xvfb, compared with the JDK's java."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import tavrel_test
from tavrel_test import JDK_HOME, LAUNCHER, PACK

HERE = os.path.dirname(os.path.abspath(__file__))


def png(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\x00" + b"\x30\x60\xc0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is needed")
class Splash(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        classes = os.path.join(cls.tmp, "classes")
        cls.jar = os.path.join(cls.tmp, "show.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, os.path.join(HERE, "splash", "Show.java")],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", cls.jar, "--main-class",
                         "splash.Show", "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            assert result.returncode == 0, result.stderr
        cls.image = os.path.join(cls.tmp, "Splash Image.PNG")
        with open(cls.image, "wb") as f:
            f.write(png(48, 32))
        cls.app = os.path.join(cls.tmp, "Show.app")
        result = tavrel_test.run([PACK, "bundle", "--out", cls.app, "--jar", cls.jar, "--splash", cls.image,
                                  "--link-runtime", "--launcher", LAUNCHER], timeout=120)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        reader, writer = os.pipe()
        # -noreset: the server must not start over when a short-lived client leaves.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset"],
                                     pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        self.addCleanup(lambda: (self.xvfb.kill(), self.xvfb.wait(timeout=30)))
        with os.fdopen(reader, "rb") as pipe:
            number = pipe.readline().decode().strip()  # written once Xvfb is ready
        self.assertTrue(number.isdigit(), "Xvfb did not report a display")
        self.env = tavrel_test.clean_env(DISPLAY=":" + number, NO_AT_BRIDGE="1")
        # In a sanitizer build the X11 client's process-lifetime allocations would count as
        # leaks and change the exit status; the leak checks belong to the unit tests.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    def test_shown_until_the_first_window_as_with_java(self):
        self.assertTrue(os.path.isfile(os.path.join(self.app, "Contents", "Resources", "splash.png")))
        ours = tavrel_test.run([os.path.join(self.app, "Contents", "MacOS", "show")], env=self.env, timeout=120)
        theirs = tavrel_test.run([os.path.join(JDK_HOME, "bin", "java"), "-splash:" + self.image, "-cp", self.jar,
                                  "splash.Show"], env=self.env, timeout=120)
        expected = "splash screen 48x32\nclosed by the first window\n"
        self.assertEqual((theirs.returncode, theirs.stdout), (0, expected), theirs.stderr)
        self.assertEqual((ours.returncode, ours.stdout, ours.stderr), (0, expected, theirs.stderr))

    def test_a_bundle_without_splash_has_none(self):
        plain = os.path.join(self.tmp, "Plain.app")
        result = tavrel_test.run([PACK, "bundle", "--out", plain, "--jar", self.jar, "--link-runtime",
                                  "--launcher", LAUNCHER], timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        ours = tavrel_test.run([os.path.join(plain, "Contents", "MacOS", "show")], env=self.env, timeout=120)
        self.assertEqual((ours.returncode, ours.stdout), (0, "no splash screen\nclosed by the first window\n"),
                         ours.stderr)

    def test_refuses_what_the_splash_library_cannot_show(self):
        bad = os.path.join(self.tmp, "splash.bmp")
        with open(bad, "wb") as f:
            f.write(b"BM")
        # --unchecked skips the main class and JVM option checks, not this one: the bundle would
        # carry a splash that its launcher cannot show.
        for unchecked in ([], ["--unchecked"]):
            with self.subTest(unchecked=unchecked):
                result = tavrel_test.run([PACK, "bundle", "--out", os.path.join(self.tmp, "Bad.app"), "--jar",
                                          self.jar, "--splash", bad, "--link-runtime", *unchecked], timeout=120)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"tavrel-pack: --splash {bad} is not a .png, .gif or .jpg image\n"))


if __name__ == "__main__":
    unittest.main()
