"""A bundle with a real jlink runtime: a tiny application jar whose only extra module is
java.logging, linked into an image that runs, holds that module and has its shared archive."""

import os
import unittest

import tavrel_test
from tavrel_test import JDK_HOME, PACK, TEST_LAUNCHER

HELLO = """package tiny;
public class Hello {
    public static void main(String[] args) {
        java.util.logging.Logger.getLogger("tiny").info("logging works");
        System.out.println("hello from the linked runtime");
    }
}
"""


class JlinkBundle(tavrel_test.TemporaryDirectoryTestCase):

    def make_jar(self):
        source = os.path.join(self.tmp, "src", "tiny", "Hello.java")
        os.makedirs(os.path.dirname(source))
        with open(source, "w") as f:
            f.write(HELLO)
        classes = os.path.join(self.tmp, "classes")
        jar = os.path.join(self.tmp, "tiny.jar")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, source],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", jar, "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
        return jar

    def test_jlink_runtime_runs_and_has_a_shared_archive(self):
        jar = self.make_jar()
        app = os.path.join(self.tmp, "Tiny.app")
        result = tavrel_test.run([PACK, "bundle", "--out", app, "--main-class", "tiny.Hello", "--jar", jar,
                                  "--launcher", TEST_LAUNCHER], timeout=150)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        linking = [line for line in lines if line.startswith("Linking a Java runtime with modules ")]
        self.assertEqual(len(linking), 1, result.stdout)
        self.assertTrue(linking[0].startswith("Linking a Java runtime with modules java.base,"), linking[0])
        self.assertTrue(linking[0].endswith(" (this takes a while)"), linking[0])
        self.assertIn("java.logging", linking[0])

        home = os.path.join(app, "Contents", "runtime", "Contents", "Home")
        self.assertFalse(os.path.islink(home))
        java = os.path.join(home, "bin", "java")
        version = tavrel_test.run([java, "-version"], env=tavrel_test.clean_env(), timeout=30)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn('version "17', version.stderr)
        self.assertTrue(os.path.isfile(os.path.join(home, "lib", "server", "classes.jsa")))
        self.assertTrue(os.path.isfile(os.path.join(home, "lib", "server", "libjvm.so")))
        self.assertFalse(os.path.exists(os.path.join(home, "include")))
        self.assertFalse(os.path.exists(os.path.join(home, "man")))

        modules = tavrel_test.run([java, "--list-modules"], env=tavrel_test.clean_env(), timeout=30)
        names = [line.split("@")[0] for line in modules.stdout.split()]
        self.assertIn("java.base", names)
        self.assertIn("java.logging", names)
        self.assertNotIn("java.sql", names)

        # The image runs the application with sharing on, from the bundle's own Resources.
        jar_in_bundle = os.path.join(app, "Contents", "Resources", "tiny.jar")
        run = tavrel_test.run([java, "-Xshare:on", "-cp", jar_in_bundle, "tiny.Hello"],
                              env=tavrel_test.clean_env(), timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "hello from the linked runtime\n")


if __name__ == "__main__":
    unittest.main()
