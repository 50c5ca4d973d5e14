"""A bundle with a real jlink runtime: a tiny application jar whose only extra module is
java.logging, linked into an image that runs, holds that module (and not the launcher's Java
side, which the launcher defines itself) and has a class-data archive of the JDK's default
classes, which the bundle's own launcher maps; packed with --app-cds, so that the application's
archive is checked on top of a jlink runtime too. One bundle serves every case."""

import os
import shutil
import tempfile
import unittest

import tavrel_test
from tavrel_test import LAUNCHER, PACK
from pack_support import compiled_jar, shown_record
from app_cds_support import class_sources, find_aot_jdk

HELLO = """package tiny;
public class Hello {
    public static void main(String[] args) {
        java.util.logging.Logger.getLogger("tiny").info("logging works");
        System.out.println("hello from the linked runtime");
    }
}
"""

ARCHIVE_OPTIONS = [b"-XX:SharedArchiveFile=&&/app-cds.jsa", b"-Xlog:cds+dynamic=off"]
# -Xshare:on makes the JVM refuse to start when it cannot map its archives.
CHECK_OPTIONS = ["-Xshare:on", "-Xlog:class+load=info:stderr"]


class JlinkBundle(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        jar = compiled_jar(cls.tmp, HELLO)
        cls.app = os.path.join(cls.tmp, "Tiny.app")
        cls.packed = tavrel_test.run([PACK, "bundle", "--out", cls.app, "--main-class", "tiny.Hello", "--jar", jar,
                                      "--console", "--launcher", LAUNCHER, "--modules", "detected",
                                      *[f"--option={option}" for option in CHECK_OPTIONS], "--app-cds"],
                                     timeout=150)
        cls.home = os.path.join(cls.app, "Contents", "runtime", "Contents", "Home")
        cls.executable = os.path.join(cls.app, "Contents", "MacOS", "hello")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stderr)

    def test_pack_links_the_runtime_with_its_archive(self):
        self.assertEqual(self.packed.stderr, "")
        lines = self.packed.stdout.splitlines()
        linking = [line for line in lines if line.startswith("Linking a Java runtime with modules ")]
        self.assertEqual(len(linking), 1, self.packed.stdout)
        # The smaller runtime of jdeps's modules says what it cannot see and what to do.
        self.assertIn("Finding the modules the jars need with jdeps (it cannot see what reflection, services, "
                      "scripting or plugins load: add such modules with --add-modules M,..., or leave out "
                      "--modules for the runtime java gives class-path code)", lines)
        self.assertTrue(linking[0].startswith("Linking a Java runtime with modules java.base,"), linking[0])
        self.assertTrue(linking[0].endswith(" (this takes a while)"), linking[0])
        self.assertIn("java.logging", linking[0])
        self.assertTrue(any(line.startswith("The class-data archive is in the bundle: ") for line in lines), lines)

    def test_jlink_runtime_runs_and_has_a_shared_archive(self):
        home = self.home
        self.assertFalse(os.path.islink(home))
        java = os.path.join(home, "bin", "java")
        version = tavrel_test.run([java, "-version"], env=tavrel_test.clean_env(), timeout=30)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn('version "17', version.stderr)
        for archive in ("classes.jsa", "classes_nocoops.jsa"):
            self.assertTrue(os.path.isfile(os.path.join(home, "lib", "server", archive)), archive)
        self.assertTrue(os.path.isfile(os.path.join(home, "lib", "server", "libjvm.so")))
        self.assertFalse(os.path.exists(os.path.join(home, "include")))
        self.assertFalse(os.path.exists(os.path.join(home, "man")))

        modules = tavrel_test.run([java, "--list-modules"], env=tavrel_test.clean_env(), timeout=30)
        names = [line.split("@")[0] for line in modules.stdout.split()]
        self.assertIn("java.base", names)
        self.assertIn("java.logging", names)
        self.assertNotIn("quenmar.tavrel", names)  # the launcher defines its classes itself
        self.assertNotIn("java.sql", names)
        # The class path names the launcher's jar, and the bundle carries none.
        class_path = [o for o in shown_record(self.executable)["jvm_options"] if o.startswith(b"-Djava.class.path=")]
        self.assertEqual(class_path, [b"-Djava.class.path=&&/tiny.jar:&&/tavrel-launcher.jar"])
        self.assertEqual(os.listdir(os.path.join(self.app, "Contents", "Resources")).count("tavrel-launcher.jar"), 0)

        # The image runs the application with sharing on, from the bundle's own Resources.
        jar_in_bundle = os.path.join(self.app, "Contents", "Resources", "tiny.jar")
        run = tavrel_test.run([java, "-Xshare:on", "-cp", jar_in_bundle, "tiny.Hello"],
                              env=tavrel_test.clean_env(), timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "hello from the linked runtime\n")

    def run_launcher(self, executable, with_log=False):
        result = tavrel_test.run([executable], env=tavrel_test.clean_env(), timeout=60, cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(result.stdout, "hello from the linked runtime\n")
        sources = class_sources(result.stderr)
        return (sources, result.stderr) if with_log else sources

    def test_the_launcher_maps_the_runtime_archive(self):
        # A second launcher in the bundle, burned with the block minus the application's archive.
        shown = shown_record(self.executable)
        options = [o for o in shown["jvm_options"]
                   if o not in ARCHIVE_OPTIONS and not o.startswith(b"-Dtavrel.archive.size=")]
        self.assertEqual(len(options), len(shown["jvm_options"]) - 3)
        block = os.path.join(self.tmp, "plain.block")
        plain = os.path.join(self.app, "Contents", "MacOS", "plain")
        tavrel_test.pack("block", "--out", block, "--main-class", shown["main_class"].decode(),
                         "--flags", str(shown["flags"]), "--stack-size", str(shown["stack_size"]),
                         *[f"--option={o.decode()}" for o in options])
        tavrel_test.pack("burn", "--launcher", LAUNCHER, "--block", block, "--out", plain)
        try:
            sources, log = self.run_launcher(plain, with_log=True)
        finally:
            os.remove(plain)
        self.assertEqual(sources.get("java.lang.Object"), "shared objects file")
        self.assertEqual(sources.get("java.util.logging.Logger"), "shared objects file")
        # The launcher's own classes are defined from its built-in copies: loaded, with no source.
        for name in ("quenmar.tavrel.updater.OnlineUpdater", "quenmar.tavrel.launcher.Launcher"):
            self.assertIn(f"[class,load] {name}\n", log, name)
            self.assertNotIn(name, sources)
        self.assertTrue(sources.get("tiny.Hello", "").startswith("file:"), sources.get("tiny.Hello"))

    def test_the_launcher_maps_the_application_archive_on_top(self):
        sources = self.run_launcher(self.executable)
        self.assertEqual(sources.get("java.lang.Object"), "shared objects file")
        self.assertEqual(sources.get("tiny.Hello"), "shared objects file (top)")


@unittest.skipIf(find_aot_jdk() is None, "skipped: no JDK 25 or newer in /usr/lib/jvm")
class JlinkFromRunTimeImage(unittest.TestCase):
    """A JDK without jmods (as JDK 25 builds often are) links a runtime from its own run-time
    image, which jlink refuses with its own module in it: the default runtime goes without
    jdk.jlink and jdk.jpackage there, and packs and runs."""

    def test_the_default_runtime_packs_and_runs(self):
        jdk = find_aot_jdk()
        if os.path.exists(os.path.join(jdk, "jmods", "java.base.jmod")):
            self.skipTest(f"{jdk} ships jmods")
        with tempfile.TemporaryDirectory(prefix="tavrel-test-") as tmp:
            app = os.path.join(tmp, "Tiny.app")
            packed = tavrel_test.run([PACK, "bundle", "--out", app, "--main-class", "tiny.Hello",
                                      "--jar", compiled_jar(tmp, HELLO), "--console", "--launcher", LAUNCHER,
                                      "--runtime", jdk], timeout=300)
            self.assertEqual(packed.returncode, 0, packed.stderr)
            java = os.path.join(app, "Contents", "runtime", "Contents", "Home", "bin", "java")
            modules = tavrel_test.run([java, "--list-modules"], env=tavrel_test.clean_env(), timeout=30)
            names = [line.split("@")[0] for line in modules.stdout.split()]
            self.assertIn("java.desktop", names)
            self.assertIn("java.scripting", names)
            self.assertNotIn("jdk.jlink", names)
            self.assertNotIn("jdk.jpackage", names)
            run = tavrel_test.run([os.path.join(app, "Contents", "MacOS", "hello")], env=tavrel_test.clean_env(),
                                  timeout=60)
            self.assertEqual((run.returncode, run.stdout), (0, "hello from the linked runtime\n"), run.stderr)


if __name__ == "__main__":
    unittest.main()
