"""A Swing window drawn by Java 2D's OpenGL pipeline (-Dsun.java2d.opengl=True) shows what it
painted in a bundle with the default jlink runtime (and its class-data archive), start after
start, as it does under the JDK's own java: under Xvfb with GLX (Mesa's software renderer), the
window's pixels are read from the X server's frame buffer once the fixture says its first paint
has reached the screen. One bundle and one display serve every start."""

import os
import select
import shutil
import struct
import subprocess
import tempfile
import unittest

import tavrel_test
from tavrel_test import JDK_HOME, LAUNCHER, PACK

HERE = os.path.dirname(os.path.abspath(__file__))

OPENGL_OPTION = "-Dsun.java2d.opengl=True"  # "True" makes the JDK say whether the pipeline is on
ENABLED = "OpenGL pipeline enabled for default config on screen 0"
CONFIGURATION = "configuration sun.java2d.opengl.GLXGraphicsConfig"
COLOUR = (0xD0, 0x30, 0x20)  # Fill.COLOUR
STARTS = 4
# Every child is stopped after this long at the latest; a start that hangs fails instead of hanging the run.
START_LIMIT = 180


def start_xvfb(fbdir):
    """A private Xvfb whose screen is kept in fbdir/Xvfb_screen0 (XWD); returns (process, display)."""
    reader, writer = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset", "-screen", "0",
                             "1024x768x24", "-fbdir", fbdir],
                            pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        number = pipe.readline().decode().strip()  # written once Xvfb is ready
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait(timeout=30)
        raise AssertionError("Xvfb did not report a display")
    return xvfb, ":" + number


def colour_shares(framebuffer, x, y, width, height):
    """The shares of the fixture's colour and of black among the pixels of a screen rectangle, read
    from Xvfb's frame buffer file (XWD, 32 bits a pixel, blue first)."""
    with open(framebuffer, "rb") as f:
        data = f.read()
    fields = struct.unpack_from(">25I", data, 0)
    header_size, bytes_per_line, ncolors = fields[0], fields[12], fields[19]
    offset = header_size + ncolors * 12
    filled = black = 0
    for row in range(y, y + height):
        start = offset + row * bytes_per_line + x * 4
        line = data[start:start + width * 4]
        for i in range(0, len(line), 4):
            b, g, r = line[i], line[i + 1], line[i + 2]
            filled += (r, g, b) == COLOUR
            black += (r | g | b) == 0
    return filled / (width * height), black / (width * height)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdpyinfo") and shutil.which("xwininfo"),
                     "skipped: Xvfb, xdpyinfo and xwininfo (x11-utils) are needed")
class OpenGLPipeline(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        fbdir = os.path.join(cls.tmp, "screen")
        os.mkdir(fbdir)
        cls.xvfb, cls.display = start_xvfb(fbdir)
        cls.framebuffer = os.path.join(fbdir, "Xvfb_screen0")
        cls.env = tavrel_test.clean_env(DISPLAY=cls.display, NO_AT_BRIDGE="1")
        # In a sanitizer build the X11 and GL libraries' process-lifetime allocations would count
        # as leaks; the leak checks belong to the unit tests.
        cls.env["ASAN_OPTIONS"] = cls.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        extensions = tavrel_test.run(["xdpyinfo", "-display", cls.display, "-queryExtensions"],
                                     env=cls.env, timeout=60)
        cls.glx = extensions.returncode == 0 and any(line.split()[:1] == ["GLX"]
                                                      for line in extensions.stdout.splitlines())
        if not cls.glx:
            return
        classes = os.path.join(cls.tmp, "classes")
        cls.jar = os.path.join(cls.tmp, "fill.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes,
                         os.path.join(HERE, "opengl", "Fill.java")],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", cls.jar, "--main-class",
                         "opengl.Fill", "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            assert result.returncode == 0, result.stderr
        cls.app = os.path.join(cls.tmp, "Fill.app")
        # The default runtime: made with jlink, with the class-data archive written at pack time.
        cls.packed = tavrel_test.run([PACK, "bundle", "--out", cls.app, "--jar", cls.jar,
                                      f"--option={OPENGL_OPTION}", "--launcher", LAUNCHER], timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.kill()
        cls.xvfb.wait(timeout=30)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        if not self.glx:
            self.skipTest(f"skipped: the X server {self.display} has no GLX extension, so Java 2D "
                          "cannot use OpenGL")
        self.assertEqual(self.packed.returncode, 0, self.packed.stderr)

    def start(self, command, number):
        """Starts the fixture, waits for its line that the first paint is on the screen, and
        returns (its output up to then, the fixture colour's share and black's share of the
        window). The fixture is stopped before this returns."""
        stderr = tempfile.TemporaryFile(dir=self.tmp)
        self.addCleanup(stderr.close)
        process = subprocess.Popen([*command, str(number)], env=self.env, stdout=subprocess.PIPE,
                                   stderr=stderr, stdin=subprocess.DEVNULL)
        try:
            output = b""
            while not any(line.startswith(b"painted ") for line in output.split(b"\n")[:-1]):
                # The limit only stops a start that hangs; the fixture's own line ends the wait.
                ready, _, _ = select.select([process.stdout], [], [], START_LIMIT)
                chunk = os.read(process.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    process.kill()
                    process.wait(timeout=60)
                    stderr.seek(0)
                    self.fail(f"start {number} of {command[0]} ended or hung before it painted: "
                              f"{output!r}\n{stderr.read()[-3000:].decode(errors='replace')}")
                output += chunk
            lines = output.decode(errors="replace").split("\n")[:-1]
            # The window's place and size as the X server has them (no window manager moves it).
            name = f"opengl fill {number}"
            info = tavrel_test.run(["xwininfo", "-display", self.display, "-name", name], env=self.env,
                                   timeout=60)
            self.assertEqual(info.returncode, 0, info.stderr)
            geometry = {}
            for line in info.stdout.splitlines():
                key, _, value = line.partition(":")
                geometry[key.strip()] = value.strip()
            x, y = int(geometry["Absolute upper-left X"]), int(geometry["Absolute upper-left Y"])
            width, height = int(geometry["Width"]), int(geometry["Height"])
            self.assertEqual(geometry["Map State"], "IsViewable", info.stdout)
            # The whole window is the filled panel: there is no window manager to add a frame.
            self.assertIn(f"painted {width}x{height}", lines)
            return lines, colour_shares(self.framebuffer, x, y, width, height)
        finally:
            process.kill()
            process.wait(timeout=60)
            process.stdout.close()

    def check_every_start(self, command):
        results = [self.start(command, number) for number in range(1, STARTS + 1)]
        for lines, _ in results:
            # The JDK's own word that the pipeline is on, and the configuration that drew the window.
            self.assertIn(ENABLED, lines)
            self.assertIn(CONFIGURATION, lines)
        shares = [(round(filled, 3), round(black, 3)) for _, (filled, black) in results]
        painted = [filled >= 0.99 for filled, _ in shares]
        self.assertEqual(painted, [True] * STARTS,
                         f"(colour, black) shares of the window in each start of {command[0]}: {shares}")

    def test_the_bundle_shows_its_window_in_every_start(self):
        self.check_every_start([os.path.join(self.app, "Contents", "MacOS", "fill")])

    def test_the_runtime_image_java_shows_the_window_in_every_start(self):
        java = os.path.join(self.app, "Contents", "runtime", "Contents", "Home", "bin", "java")
        jar = os.path.join(self.app, "Contents", "Resources", "fill.jar")
        self.check_every_start([java, OPENGL_OPTION, "-cp", jar, "opengl.Fill"])

    def test_the_jdk_java_shows_the_window_in_every_start(self):
        self.check_every_start([os.path.join(JDK_HOME, "bin", "java"), OPENGL_OPTION, "-cp", self.jar,
                                "opengl.Fill"])


if __name__ == "__main__":
    unittest.main()
