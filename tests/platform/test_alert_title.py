"""The alert of a real bundle whose application fails, on a virtual display: its window is titled
with the bundle's name, placed at the centre of the screen and given the bundle's icon."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import tavrel_test
from tavrel_test import JDK_HOME, LAUNCHER, PACK

FAILING = """package fails;
public class Main {
    public static void main(String[] args) { throw new IllegalStateException("broken on purpose"); }
}
"""


def png(size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\x00" + b"\xc0\x30\x30" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
class AlertWindow(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        source = os.path.join(self.tmp, "Main.java")
        with open(source, "w") as f:
            f.write(FAILING)
        classes = os.path.join(self.tmp, "classes")
        jar = os.path.join(self.tmp, "fails.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, source],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", jar, "--main-class",
                         "fails.Main", "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.app = os.path.join(self.tmp, "Title Check.app")
        icon = os.path.join(self.tmp, "icon.png")
        with open(icon, "wb") as f:
            f.write(png(24))
        tavrel_test.pack("bundle", "--out", self.app, "--name", "Title Check", "--jar", jar, "--icon", icon,
                         "--link-runtime", "--launcher", LAUNCHER, timeout=120)

    def test_titled_with_the_bundles_name_centred_and_with_its_icon(self):
        with tavrel_test.XServer() as x:
            env = x.env(tavrel_test.clean_env(NO_AT_BRIDGE="1"))
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            process = subprocess.Popen([os.path.join(self.app, "Contents", "MacOS", "title-check")], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: (process.kill(), process.wait(timeout=30)))
            # --sync waits until the window exists; the timeout bounds it.
            found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Title Check$"],
                                    env=env, timeout=120)
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            geometry = tavrel_test.run(["xdotool", "getwindowgeometry", window], env=env, timeout=30).stdout
            x_pos, y_pos = map(int, re.search(r"Position: (-?\d+),(-?\d+)", geometry).groups())
            width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
            self.assertLessEqual(abs(x_pos + width // 2 - 512), 2, geometry)
            self.assertLessEqual(abs(y_pos + height // 2 - 384), 2, geometry)
            icon = tavrel_test.run(["xprop", "-id", window, "_NET_WM_ICON"], env=env, timeout=30).stdout
            self.assertIn("Icon (24 x 24)", icon)


if __name__ == "__main__":
    unittest.main()
