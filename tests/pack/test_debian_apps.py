"""Debian applications packed with the defaults, each in one command taken from its Debian
launcher script, and run beside that launcher: standard output, standard error and exit status
must match (a GUI: the window under Xvfb). jython's class path carries jaxb-api.jar, a module
that requires one nothing provides, which once failed the pack in jdeps; groovy loads its jars
and javax.script at run time, where jdeps does not look, and lists its security providers;
Jmol starts the toolkit in a static initialiser, so its windows' class comes from the class
whose initialiser ran; PDFsam (JavaFX) has modular jars that require JavaFX modules and a main jar
whose Class-Path names its jars by Debian's "-debian" names. An application whose Debian package
is not installed is skipped."""

import glob
import os
import plistlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import tavrel_test
from tavrel_test import LAUNCHER, PACK
from test_real_apps import ENV, SideBySide, installed, pack, xwd_to_png


@unittest.skipUnless(installed("/usr/share/java/jython.jar", "/usr/bin/jython"),
                     "jython's Debian package (jython) is not installed")
class Jython(unittest.TestCase, SideBySide):
    # /usr/bin/jython: java -jar /usr/share/java/jython.jar -Dpython.home=HOME
    # -Dpython.executable=$0 -Dpython.console=org.python.util.JLineConsole "$@", HOME being the
    # folder above the script's real place, /usr/share/jython (jython reads the -D words itself).
    ARGS = ["--arg=-Dpython.home=/usr/share/jython", "--arg=-Dpython.executable=/usr/bin/jython",
            "--arg=-Dpython.console=org.python.util.JLineConsole"]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.launcher, cls.packed = pack(os.path.join(cls.tmp, "Jython.app"), "--name", "jython", "--console",
                                        "--jar", "/usr/share/java/jython.jar", *cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_same_as_the_debian_launcher(self):
        script = os.path.join(self.tmp, "script.py")
        with open(script, "w") as f:
            f.write("import sys, json, xml.dom.minidom\n"
                    "print(json.dumps({'argv': sys.argv[1:], 'x': [1, 2]}))\n"
                    "print(xml.dom.minidom.parseString('<a><b/></a>').documentElement.tagName)\n"
                    "sys.exit(3)\n")
        self.compare([self.launcher], ["/usr/bin/jython"],
                     [["--version"], ["-c", "import java.lang.System as S; print(S.getProperty('python.home'))"],
                      [script, "one", "two"], ["-c", "raise ValueError('no')"], ["/nonexistent.py"]],
                     cwd=self.tmp)

    def test_the_smaller_runtime_packs_too_naming_the_module_jar(self):
        # jaxb-api.jar is the module java.xml.bind, which requires java.activation: jdeps read as
        # a module would fail; it is read as a plain jar, with one warning.
        launcher, packed = pack(os.path.join(self.tmp, "Detected.app"), "--name", "jython", "--console",
                                "--jar", "/usr/share/java/jython.jar", "--modules", "detected", *self.ARGS)
        warnings = [line for line in packed.stderr.splitlines() if "is the module" in line]
        self.assertEqual(warnings, [
            "tavrel-pack: warning: /usr/share/java/jaxb-api.jar is the module java.xml.bind, which requires the "
            "module java.activation that neither the JDK nor the jars provide; jdeps reads it as a plain jar, "
            "and the runtime gets the modules it requires that the JDK has"])
        self.compare([launcher], ["/usr/bin/jython"], [["-c", "print(1 + 2)"]], cwd=self.tmp)


def groovy_jar():
    found = sorted(glob.glob("/usr/share/groovy/lib/groovy-[0-9]*.jar"))
    return found[0] if found else ""


@unittest.skipUnless(installed("/usr/share/groovy/bin/groovy") and groovy_jar(),
                     "groovy's Debian package (groovy) is not installed")
class Groovy(unittest.TestCase, SideBySide):
    # /usr/share/groovy/bin/startGroovy: java -classpath groovy-VERSION.jar -Dscript.name=...
    # -Dprogram.name=groovy -Dgroovy.starter.conf=... -Dgroovy.home=/usr/share/groovy
    # -Dtools.jar=... org.codehaus.groovy.tools.GroovyStarter --main groovy.ui.GroovyMain
    # --conf ... --classpath . "$@"
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        conf = "/usr/share/groovy/conf/groovy-starter.conf"
        cls.launcher, cls.packed = pack(
            os.path.join(cls.tmp, "Groovy.app"), "--name", "groovy", "--console", "--jar", groovy_jar(),
            "--main-class", "org.codehaus.groovy.tools.GroovyStarter",
            "--option=-Dscript.name=/usr/share/groovy/bin/groovy", "--option=-Dprogram.name=groovy",
            f"--option=-Dgroovy.starter.conf={conf}", "--option=-Dgroovy.home=/usr/share/groovy",
            "--option=-Dtools.jar=/usr/lib/jvm/default-java/lib/tools.jar",
            "--arg=--main", "--arg=groovy.ui.GroovyMain", "--arg=--conf", f"--arg={conf}",
            "--arg=--classpath", "--arg=.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_same_as_the_debian_launcher(self):
        engines = ("def m = new javax.script.ScriptEngineManager(); "
                   "println m.class.name; println m.getEngineByName('groovy')?.eval('6 * 7')")
        providers = "println java.security.Security.providers.collect { it.getName() }"
        logging = "println java.util.logging.Logger.getLogger('x').name; println java.sql.Types.INTEGER"
        self.compare([self.launcher], ["/usr/bin/groovy"],
                     [["-e", engines], ["-e", providers], ["-e", logging], ["--version"],
                      ["-e", "System.exit(4)"], ["-e", "throw new IllegalStateException('no')"]],
                     cwd=self.tmp, filters=[(r"JVM: [0-9._+-]+", "JVM: ...")])
        listed = tavrel_test.run([self.launcher, "-e", providers], env=ENV, timeout=120).stdout
        # Kerberos, SASL, XML signatures, smart cards and LDAP: code finds them by lookup.
        for provider in ("SunJGSS", "SunSASL", "XMLDSig", "SunPCSC", "JdkLDAP", "JdkSASL", "SunPKCS11"):
            self.assertIn(provider, listed)


class WindowBeside:
    """For a GUI application: its window under the bundle beside its window under the Debian
    launcher. A class using it names TITLE (a pattern of the main window's title), CROP (rows at
    the bottom left out, which show changing figures) and WINDOW_CLASS."""
    CROP = 0

    def start(self, command, home):
        """Starts `command` on a private display with its own home folder; returns the env, the
        id of the window titled TITLE and the path of the display's frame buffer."""
        fbdir = os.path.join(self.tmp, "screen-" + home)
        os.makedirs(fbdir)
        reader, writer = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset", "-screen", "0",
                                 "1024x768x24", "-fbdir", fbdir],
                                pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait(timeout=30)))
        with os.fdopen(reader, "rb") as pipe:
            number = pipe.readline().decode().strip()
        self.assertTrue(number.isdigit(), "Xvfb did not report a display")
        os.makedirs(os.path.join(self.tmp, home), exist_ok=True)
        env = dict(ENV, DISPLAY=":" + number, HOME=os.path.join(self.tmp, home), NO_AT_BRIDGE="1")
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.kill(), process.wait(timeout=30)))
        found = tavrel_test.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", self.TITLE],
                                env=env, timeout=120)
        self.assertEqual(found.returncode, 0, found.stderr)
        return env, found.stdout.split()[0], os.path.join(fbdir, "Xvfb_screen0")

    def painted(self, framebuffer, geometry, until, timeout=120):
        """The window's pixels (less the bottom CROP rows) once `until` accepts them, polled as
        the application paints; the last ones seen when time is up."""
        x, y, width, height = geometry
        deadline = time.monotonic() + timeout
        previous = None
        while True:
            with open(framebuffer, "rb") as f:
                data = f.read()
            fields = struct.unpack_from(">25I", data, 0)
            offset, line = fields[0] + fields[19] * 12, fields[12]
            pixels = b"".join(data[offset + row * line + x * 4: offset + row * line + (x + width) * 4]
                              for row in range(y, y + height - self.CROP))
            if until(pixels, previous) or time.monotonic() > deadline:
                return pixels
            previous = pixels
            time.sleep(0.25)  # the next look at the frame buffer, not a wait for the application

    def compare_windows(self, launcher, debian_command, name):
        """The window of the bundle and that of the Debian launcher, each on a display of its
        own: WM_CLASS, geometry and pixels must be equal, and WM_CLASS is WINDOW_CLASS, which the
        bundle's Info.plist keeps for the desktop entry that installers write. Both screens are saved as PNGs for a person to look at."""
        views = {}
        for side, command in (("debian", debian_command), ("bundle", [launcher])):
            env, window, framebuffer = self.start(command, side + "-window")
            wm_class = tavrel_test.run(["xprop", "-id", window, "WM_CLASS"], env=env, timeout=30).stdout.strip()
            shown = tavrel_test.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, timeout=30).stdout
            geometry = tuple(int(re.search(rf"^{key}=(\d+)$", shown, re.M).group(1)) for key in ("X", "Y", "WIDTH", "HEIGHT"))
            if side == "debian":  # painted: more than a blank frame, and two looks in a row agree
                def settled(now, before):
                    colours = {now[at:at + 3] for at in range(0, len(now), 4 * 31)}
                    return now == before and len(colours) > 8
                pixels = self.painted(framebuffer, geometry, settled)
            else:
                pixels = self.painted(framebuffer, geometry, lambda now, before: now == views["debian"][2])
            xwd_to_png(framebuffer, os.path.join(tempfile.gettempdir(), f"tavrel-{name}-{side}.png"))
            views[side] = (wm_class, geometry, pixels)
        self.assertEqual(views["bundle"][:2], views["debian"][:2])
        self.assertEqual(views["bundle"][0], f'WM_CLASS(STRING) = "{self.WINDOW_CLASS}", "{self.WINDOW_CLASS}"')
        self.assertTrue(views["bundle"][2] == views["debian"][2],
                        f"the windows differ; see {tempfile.gettempdir()}/tavrel-{name}-*.png")
        # What installers write into the desktop entry as StartupWMClass.
        with open(os.path.join(os.path.dirname(os.path.dirname(launcher)), "Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["TavrelStartupWMClass"], self.WINDOW_CLASS)


@unittest.skipUnless(installed("/usr/share/java/Jmol.jar", "/usr/bin/jmol"), "Jmol's Debian package (jmol) is not installed")
@unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
class Jmol(unittest.TestCase, WindowBeside):
    # /usr/bin/jmol: java -Xmx512m -jar /usr/share/java/Jmol.jar $@. Its main class's superclass
    # JmolPanel starts the toolkit in its static initialiser, so JmolPanel names the windows.
    WINDOW_CLASS = "org-openscience-jmol-app-jmolpanel-JmolPanel"
    TITLE = "^Jmol$"
    CROP = 32  # the status bar, which shows the heap in use

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.app = os.path.join(cls.tmp, "Jmol.app")
        cls.launcher, cls.packed = pack(cls.app, "--name", "Jmol", "--jar", "/usr/share/java/Jmol.jar",
                                        "--option=-Xmx512m", "--window-class", cls.WINDOW_CLASS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def home(self, name):
        home = os.path.join(self.tmp, name)  # Jmol keeps its settings in ~/.jmol
        os.makedirs(home, exist_ok=True)
        return home

    def test_a_script_without_a_window_as_under_the_debian_launcher(self):
        script = os.path.join(self.tmp, "hello.spt")
        with open(script, "w") as f:
            # The script ends Jmol itself: -x queues the exit beside the script, and under load
            # Jmol then exits before the script prints, under its own launcher too.
            f.write('print "hello " + (1 + 2)\nexitJmol\n')
        with tavrel_test.XServer() as server:
            env = dict(server.env(ENV), HOME=self.home("script"))
            outputs = []
            for arguments in (["-n", "-s", script], ["-n", "-s", "/nonexistent.spt", "-x"]):
                with self.subTest(arguments=arguments):
                    ours = tavrel_test.run([self.launcher, *arguments], env=env, cwd=self.tmp, timeout=120)
                    theirs = tavrel_test.run(["/usr/bin/jmol", *arguments], env=env, cwd=self.tmp, timeout=120)
                    def seen(result):
                        # The heap in use differs from run to run, and Jmol's script thread and
                        # file loader print in either order, under its own launcher too.
                        stdout = re.sub(r"^memory: .*$", "memory: ...", result.stdout, flags=re.M)
                        return result.returncode, sorted(stdout.splitlines()), result.stderr
                    outputs.append(ours.stdout)
                    self.assertEqual(seen(ours), seen(theirs))
            self.assertIn("hello 3\n", outputs[0])

    def test_window_painted_like_the_debian_launchers_with_its_class_for_the_desktop_entry(self):
        self.compare_windows(self.launcher, ["/usr/bin/jmol"], "jmol")


@unittest.skipUnless(installed("/usr/share/pdfsam/lib", "/usr/bin/pdfsam"), "PDFsam's Debian package (pdfsam) is not installed")
@unittest.skipUnless(tavrel_test.XServer.available() and shutil.which("xprop"), "needs Xvfb, xdotool and xprop")
class Pdfsam(unittest.TestCase, WindowBeside):
    # /usr/bin/pdfsam: java -Xmx512M -classpath /usr/share/pdfsam/lib/* -splash:.../splash.gif
    # -Dapp.name=pdfsam-basic -Dapp.pid=$$ -Dapp.home=... -Dbasedir=... -Dprism.lcdtext=false
    # -Djdk.gtk.version=2 org.pdfsam.basic.App. Its jars are modules needing JavaFX modules that
    # the class path does not carry, and its main jar names 60 jars by Debian's "-debian" names.
    # JavaFX names the windows after the application class, dots kept.
    WINDOW_CLASS = "org.pdfsam.PdfsamApp"
    TITLE = "^PDF Split and Merge"
    HOME = "/usr/share/pdfsam"
    PACK = ["--name", "pdfsam", "--jar", "/usr/share/pdfsam/lib", "--main-class", "org.pdfsam.basic.App",
            "--option=-Xmx512M", "--splash", "/usr/share/pdfsam/resources/splash.gif",
            "--option=-Dapp.name=pdfsam-basic", f"--option=-Dapp.home={HOME}", f"--option=-Dbasedir={HOME}",
            "--option=-Dprism.lcdtext=false", "--option=-Djdk.gtk.version=2", "--window-class", WINDOW_CLASS]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.launcher, cls.packed = pack(os.path.join(cls.tmp, "Pdfsam.app"), *cls.PACK)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_class_path_warnings_name_only_jars_that_are_missing(self):
        # Of the 60 entries of pdfsam-basic's Class-Path, those that the lib folder holds under
        # Debian's other names are not counted.
        lines = [line for line in self.packed.stderr.splitlines() if "pdfsam-basic" in line]
        self.assertEqual(len(lines), 1, self.packed.stderr)
        self.assertRegex(lines[0], r"pdfsam-basic-[0-9.]+\.jar names 17 jars in its Class-Path that do not exist")
        self.assertNotIn("commons-lang3-debian.jar", lines[0])

    def test_the_smaller_runtime_packs_naming_the_module_jars(self):
        _, packed = pack(os.path.join(self.tmp, "Detected.app"), *self.PACK, "--modules", "detected")
        self.assertIn("tavrel-pack: warning: /usr/share/pdfsam/lib/fontawesomefx-commons.jar is the module "
                      "de.jensd.fx.glyphs.commons, which requires the module javafx.fxml that neither the JDK nor "
                      "the jars provide; jdeps reads it as a plain jar, and the runtime gets the modules it "
                      "requires that the JDK has\n", packed.stderr)
        self.assertIn("tavrel-pack: warning: /usr/share/pdfsam/lib/fontawesomefx-fontawesome.jar is the module "
                      "de.jensd.fx.glyphs.fontawesome, which requires de.jensd.fx.glyphs.commons of "
                      "/usr/share/pdfsam/lib/fontawesomefx-commons.jar; jdeps reads it as a plain jar too\n",
                      packed.stderr)

    def test_window_painted_like_the_debian_launchers_with_its_class_for_the_desktop_entry(self):
        self.compare_windows(self.launcher, ["/usr/bin/pdfsam"], "pdfsam")


if __name__ == "__main__":
    unittest.main()
