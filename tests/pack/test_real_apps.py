"""Real applications as Debian ships them, each packed in one command with the default jlink
runtime and run side by side with its own Debian launcher over a table of cases: standard output,
standard error and exit status must match. SVNKit's command line (jars named by absolute
manifest Class-Path entries, some missing; JNA and the Subversion JNI library in the system's
folders), Maven (its lib folder of links, a folder of resources on the class path) and jEdit (a
Swing editor whose modes and keymaps lie beside its jar, started under Xvfb). A small probe of
our own shows what no application prints by itself: locale data, the zip file system, the TLS
cipher suites, extra charsets, JNA's native library and the line numbers of JDK frames. An
application whose Debian package is not installed is skipped, and says so."""

import hashlib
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

HERE = os.path.dirname(os.path.abspath(__file__))
JAVA = os.path.join(JDK_HOME, "bin", "java")
JNA_JAR = "/usr/share/java/jna.jar"
# The bundles and the Debian launchers see the same locale and no display.
ENV = tavrel_test.clean_env(LANG="C.UTF-8", LC_ALL=None, LD_LIBRARY_PATH=None, MAVEN_OPTS=None, JAVA_HOME=None)


def installed(*paths):
    return all(os.path.exists(path) for path in paths)


def pack(out, *arguments):
    """Packs with the default runtime (jdeps, the service modules, jlink); returns the launcher."""
    result = tavrel_test.run([PACK, "bundle", "--out", out, "--launcher", LAUNCHER, *arguments], timeout=240)
    assert result.returncode == 0, f"tavrel-pack failed with status {result.returncode}:\n{result.stdout}{result.stderr}"
    macos = os.path.join(out, "Contents", "MacOS")
    return os.path.join(macos, os.listdir(macos)[0]), result


class SideBySide:
    """Runs each case through the bundle and through the Debian launcher, in the same folder."""

    def compare(self, bundle_command, debian_command, cases, cwd, filters=()):
        for arguments in cases:
            with self.subTest(arguments=arguments):
                ours = tavrel_test.run([*bundle_command, *arguments], env=ENV, cwd=cwd, timeout=120)
                theirs = tavrel_test.run([*debian_command, *arguments], env=ENV, cwd=cwd, timeout=120)
                outputs = []
                for result in (ours, theirs):
                    stdout, stderr = result.stdout, result.stderr
                    for pattern, replacement in filters:
                        stdout = re.sub(pattern, replacement, stdout, flags=re.M)
                        stderr = re.sub(pattern, replacement, stderr, flags=re.M)
                    outputs.append((result.returncode, stdout, stderr))
                self.assertEqual(outputs[0], outputs[1])


@unittest.skipUnless(installed("/usr/share/svnkit/svnkit-cli.jar", "/usr/share/java/svnkit.jar"),
                     "SVNKit's Debian package (svnkit) is not installed")
class Svnkit(unittest.TestCase, SideBySide):
    # Debian's /usr/bin/jsvn is a template whose variables were never filled in (it prints that
    # JAVA_HOME is wrong and ends with status 0), so the side is the java command it means.
    DEBIAN = [JAVA, "-Djava.util.logging.config.file=/etc/svnkit/logging.properties",
              "-Dsun.io.useCanonCaches=false", "-classpath", "/usr/share/svnkit/svnkit-cli.jar",
              "org.tmatesoft.svn.cli.SVN"]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.launcher, cls.packed = pack(
            os.path.join(cls.tmp, "Jsvn.app"), "--name", "jsvn", "--console",
            "--jar", "/usr/share/svnkit/svnkit-cli.jar", "--main-class", "org.tmatesoft.svn.cli.SVN",
            "--option=-Djava.util.logging.config.file=/etc/svnkit/logging.properties",
            "--option=-Dsun.io.useCanonCaches=false")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_manifest_class_path_is_carried(self):
        resources = os.listdir(os.path.join(self.tmp, "Jsvn.app", "Contents", "Resources"))
        for jar in ("svnkit-cli.jar", "svnkit.jar", "jna.jar", "sqljet.jar", "trilead-ssh2.jar",
                    "sequence-library.jar", "svn-javahl.jar", "antlr3-runtime.jar"):
            self.assertIn(jar, resources)
        # Debian's svnkit names jars that Debian does not ship: one warning for each jar naming them.
        self.assertIn("tavrel-pack: warning: /usr/share/java/svnkit.jar names 2 jars in its Class-Path that do not "
                      "exist, which are not carried: /usr/share/java/jna-platform.jar, /usr/share/java/lz4-java.jar\n",
                      self.packed.stderr)
        self.assertNotIn("tavrel-", self.packed.stdout.replace("tavrel-test-", ""))

    def test_same_as_the_debian_command(self):
        repository = os.path.join(self.tmp, "repository")
        admin = [JAVA, "-cp", "/usr/share/svnkit/svnkit-cli.jar", "org.tmatesoft.svn.cli.SVNAdmin"]
        made = tavrel_test.run([*admin, "create", repository], env=ENV, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        url = "file://" + repository
        # (Debian's svnkit cannot commit: the lz4 jar that its manifest names is not packaged.)
        self.compare([self.launcher], self.DEBIAN,
                     [["--version"], ["help", "status"], ["info", "/nonexistent/working/copy"],
                      ["list", url], ["info", url], ["log", url], ["nosuchcommand"]],
                     cwd=self.tmp)


@unittest.skipUnless(installed("/usr/bin/mvn", "/usr/share/maven/lib", "/usr/share/maven/boot"),
                     "Maven's Debian package (maven) is not installed")
class Maven(unittest.TestCase, SideBySide):
    # Lines that name where Maven and its Java runtime are, and the build's times.
    FILTERS = [(r"^(Maven home|Java version): .*$", r"\1: ..."),
               (r"^(\[INFO\] (Total time|Finished at)): .*$", r"\1: ..."),
               (r"\x1b\[[0-9;]*m", "")]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        resources = os.path.join(cls.tmp, "resources")
        os.mkdir(resources)
        os.symlink("/usr/share/maven/conf", os.path.join(resources, "conf"))
        # Maven's launcher reads bin/m2.conf, which puts lib/*.jar and conf/logging on the class
        # path: the bundle's class path holds the same, and starts Maven's main class itself.
        cls.launcher, cls.packed = pack(
            os.path.join(cls.tmp, "Maven.app"), "--name", "mvn", "--console",
            "--jar", "/usr/share/maven/lib", "--jar", "/usr/share/maven/boot",
            "--class-dir", "/usr/share/maven/conf/logging", "--resources", resources,
            "--main-class", "org.apache.maven.cli.MavenCli",
            "--option=-Dmaven.home=&&", "--option=-Dmaven.multiModuleProjectDirectory=.")
        cls.project = os.path.join(cls.tmp, "project")
        os.mkdir(cls.project)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_lib_folder_and_class_dir_are_on_the_class_path(self):
        app = os.path.join(self.tmp, "Maven.app", "Contents", "Resources")
        # Every jar of the lib folder is carried once, under its own name or under the name by
        # which another jar's manifest named the same file first.
        def digests(folder):
            found = {}
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if name.endswith(".jar") and os.path.isfile(path):
                    with open(path, "rb") as f:
                        found[hashlib.sha256(f.read()).hexdigest()] = name
            return found
        carried = digests(app)
        for digest, name in digests("/usr/share/maven/lib").items():
            self.assertIn(digest, carried, name)
        self.assertTrue(os.path.isfile(os.path.join(app, "logging", "simplelogger.properties")))
        self.assertTrue(os.path.isfile(os.path.join(app, "conf", "settings.xml")))

    def test_same_as_the_debian_launcher(self):
        self.compare([self.launcher], ["/usr/bin/mvn"],
                     [["--version"], ["-B", "validate"], ["-B", "--no-such-option"]],
                     cwd=self.project, filters=self.FILTERS)


class Probe(unittest.TestCase, SideBySide):
    """The probe packed with the default runtime against the JDK's own java."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        classes = os.path.join(cls.tmp, "classes")
        cls.with_jna = os.path.exists(JNA_JAR)
        source = os.path.join(HERE, "real_apps", "Probe.java")
        if cls.with_jna:
            compile_command = ["-cp", JNA_JAR, source]
        else:  # the JNA case is left out of the source
            stripped = os.path.join(cls.tmp, "Probe.java")
            with open(source) as f, open(stripped, "w") as out:
                out.write(re.sub(r'case "jna":.*?break;', "", f.read(), flags=re.S))
            compile_command = [stripped]
        cls.jar = os.path.join(cls.tmp, "probe.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, *compile_command],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", cls.jar,
                         "--main-class", "probe.Probe", "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            assert result.returncode == 0, result.stderr
        jars = ["--jar", cls.jar] + (["--jar", JNA_JAR] if cls.with_jna else [])
        # No --main-class: the first jar's manifest names it.
        cls.launcher, cls.packed = pack(os.path.join(cls.tmp, "Probe.app"), "--console", *jars)
        cls.java = [JAVA, "-cp", cls.jar + (":" + JNA_JAR if cls.with_jna else ""), "probe.Probe"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_service_modules_are_in_the_runtime(self):
        linking = [line for line in self.packed.stdout.splitlines() if line.startswith("Linking")]
        self.assertEqual(len(linking), 1, self.packed.stdout)
        for module in ("jdk.localedata", "jdk.zipfs", "jdk.crypto.ec", "jdk.crypto.cryptoki", "jdk.charsets"):
            self.assertIn(f",{module},", linking[0].replace(" (", ",("))

    def test_same_as_the_jdk(self):
        cases = [["locale"], ["zip"], ["ciphers"], ["charsets"], ["nosuchcase"]]
        if self.with_jna:
            cases.append(["jna"])
        self.compare([self.launcher], self.java, cases, cwd=self.tmp)
        ciphers = tavrel_test.run([self.launcher, "ciphers"], env=ENV, timeout=60).stdout
        self.assertIn("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384\n", ciphers)

    def test_jdk_frames_keep_file_and_line(self):
        ours = tavrel_test.run([self.launcher, "trace"], env=ENV, timeout=60)
        theirs = tavrel_test.run([*self.java, "trace"], env=ENV, timeout=60)
        self.assertEqual((ours.returncode, theirs.returncode), (1, 1))
        # The frames up to the probe's own are the same; below them the launchers differ.
        def top(stderr):
            lines = stderr.splitlines()
            end = next(i for i, line in enumerate(lines) if "probe.Probe.main" in line)
            return lines[:end + 1]
        # The launcher's report leaves out java's 'Exception in thread "main" '.
        ours_top, theirs_top = top(ours.stderr), top(theirs.stderr)
        self.assertEqual(ours_top[1:], theirs_top[1:])
        self.assertEqual('Exception in thread "main" ' + ours_top[0], theirs_top[0])
        self.assertRegex(ours.stderr, r"\tat java\.base/java\.util\.ImmutableCollections\$ListN\.get\(ImmutableCollections\.java:\d+\)")


def xwd_to_png(xwd, png):
    """Xvfb's frame buffer file (XWD, 32 bits a pixel) as a PNG for a person to look at; returns
    the share of pixels that are black."""
    with open(xwd, "rb") as f:
        data = f.read()
    fields = struct.unpack_from(">25I", data, 0)
    header_size, width, height, bytes_per_line, ncolors = fields[0], fields[4], fields[5], fields[12], fields[19]
    offset = header_size + ncolors * 12
    rows, black = [], 0
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        rgb = bytearray()
        for x in range(0, len(row), 4):
            b, g, r = row[x], row[x + 1], row[x + 2]
            black += (r | g | b) == 0
            rgb += bytes((r, g, b))
        rows.append(b"\x00" + bytes(rgb))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    return black / (width * height)


@unittest.skipUnless(installed("/usr/share/jedit/jedit.jar", "/usr/bin/jedit"), "jEdit's Debian package (jedit) is not installed")
@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "Xvfb and xdotool are needed")
class Jedit(unittest.TestCase, SideBySide):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        # jEdit finds its home from its jar's place: its folders go beside the jar.
        resources = os.path.join(cls.tmp, "resources")
        os.mkdir(resources)
        for name in ("modes", "keymaps", "macros", "properties", "startup", "doc"):
            os.symlink(os.path.join("/usr/share/jedit", name), os.path.join(resources, name))
        cls.launcher, cls.packed = pack(os.path.join(cls.tmp, "JEdit.app"), "--name", "jEdit",
                                        "--jar", "/usr/share/jedit/jedit.jar", "--resources", resources)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_same_as_the_debian_launcher_without_a_display(self):
        self.compare([self.launcher], ["/usr/bin/jedit"], [["-version"], ["-usage"]], cwd=self.tmp)

    def start_xvfb(self):
        fbdir = os.path.join(self.tmp, "screen")
        os.makedirs(fbdir, exist_ok=True)
        reader, writer = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset", "-screen", "0",
                                 "1024x768x24", "-fbdir", fbdir],
                                pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait(timeout=30)))
        with os.fdopen(reader, "rb") as pipe:
            number = pipe.readline().decode().strip()  # Xvfb writes it once it is ready
        self.assertTrue(number.isdigit(), "Xvfb did not report a display")
        return ":" + number, os.path.join(fbdir, "Xvfb_screen0")

    def test_opens_its_window_with_its_modes(self):
        display, framebuffer = self.start_xvfb()
        settings = os.path.join(self.tmp, "settings")
        env = dict(ENV, DISPLAY=display, NO_AT_BRIDGE="1")
        sample = os.path.join(self.tmp, "sample.java")
        with open(sample, "w") as f:
            f.write("class Sample { }\n")
        editor = subprocess.Popen([self.launcher, "-nosplash", "-noserver", f"-settings={settings}", sample],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (editor.kill(), editor.communicate(timeout=30)))
        # --sync waits for the window; the test's own timeout bounds it.
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "sample.java"],
                               env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(found.returncode, 0, found.stderr)
        title = subprocess.run(["xdotool", "getwindowname", found.stdout.split()[0]], env=env,
                               capture_output=True, text=True, timeout=30).stdout
        self.assertIn("jEdit", title)
        # The buffer's mode comes from modes/catalog beside the jar: without it jEdit says "text".
        self.assertTrue(os.path.isdir(os.path.join(self.tmp, "JEdit.app", "Contents", "Resources", "modes")))
        png = os.path.join(tempfile.gettempdir(), "tavrel-jedit-window.png")
        black = xwd_to_png(framebuffer, png)
        self.assertLess(black, 0.5, f"the screen is mostly black; see {png}")
        self.assertIsNone(editor.poll(), editor.stderr.read().decode() if editor.poll() is not None else "")


if __name__ == "__main__":
    unittest.main()
