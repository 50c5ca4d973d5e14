"""What the launcher hands to the application: the arguments of main, the command option, the
"&&" placeholder in the options, and the removal of the environment's JVM option variables."""

import json
import os
import shutil
import tempfile
import unittest

import tavrel_test
from launch_support import FIXTURES_JAR, make_bundle
from tavrel_test import LAUNCHER_JAR

PLACEHOLDER_OPTIONS = (
    "-Dt.dir=&&",
    "-Dt.lone=&",
    "-Dt.three=&&&",
    "-Dt.four=&&&&",
    "-Dt.paths=&&/lib:&&",
    "-Dt.plain=no placeholder",
)
BUILT_IN = ("built in", "&&", "")


def echo(bundle, *args, env=None):
    result = bundle.run(*args, env=env)
    if result.returncode != 0:
        raise AssertionError(f"status {result.returncode}:\n{result.stderr}")
    return json.loads(result.stdout), result


class SharedBundleTestCase(unittest.TestCase):
    """One Echo bundle for every case of the class: the cases change only the command line."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-launch-")
        cls.bundle = make_bundle(cls.tmp, "fixture.Echo", options=PLACEHOLDER_OPTIONS, args=BUILT_IN)
        cls.app_dir = cls.bundle.app_dir()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class ArgumentTest(SharedBundleTestCase):
    def test_main_gets_built_in_then_command_line_arguments_unchanged(self):
        cases = [
            ([], "fixture.Echo built in {dir} "),
            (["--open", "two words"], "fixture.Echo built in {dir}  --open two words"),
            (["", " ", "a&&b", "&&&"], "fixture.Echo built in {dir}     a{dir}b {dir}&"),
            (["Grüße", "\t", "😀 x😀"], "fixture.Echo built in {dir}  Grüße \t 😀 x😀"),
        ]
        for command_line, command in cases:
            with self.subTest(command_line=command_line):
                report, _ = echo(self.bundle, *command_line)
                self.assertEqual(report["args"], [*BUILT_IN, *command_line])
                self.assertEqual(report["command"], command.format(dir=self.app_dir))

    def test_placeholders_become_the_canonical_resources_directory(self):
        report, _ = echo(self.bundle)
        d = self.app_dir
        self.assertTrue(d.endswith("/Fixture.app/Contents/Resources"), d)
        self.assertEqual(report["props"], {
            "t.dir": d,
            "t.lone": "&",
            "t.three": d + "&",
            "t.four": d + d,
            "t.paths": d + "/lib:" + d,
            "t.plain": "no placeholder",
        })

    def test_launcher_started_through_a_link_finds_its_own_bundle(self):
        link = os.path.join(self.tmp, "fixture-link")
        os.symlink(self.bundle.executable, link)
        self.addCleanup(os.remove, link)
        result = tavrel_test.run([link, "x"], env=tavrel_test.clean_env(), cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["props"]["t.dir"], self.app_dir)

    def test_environment_option_variables_have_no_effect_and_are_removed(self):
        variables = {
            "_JAVA_OPTIONS": "-Dt.injected.by.java.options=yes",
            "JDK_JAVA_OPTIONS": "-Dt.injected.by.jdk.java.options=yes",
            "JAVA_TOOL_OPTIONS": "-Dt.injected.by.tool.options=yes",
        }
        cases = [{name: value} for name, value in variables.items()] + [variables]
        for extra in cases:
            with self.subTest(variables=sorted(extra)):
                report, result = echo(self.bundle, env=tavrel_test.clean_env(**extra))
                self.assertEqual(sorted(report["props"]), ["t.dir", "t.four", "t.lone", "t.paths", "t.plain", "t.three"])
                self.assertEqual(report["env"], {"JAVA_TOOL_OPTIONS": None, "JDK_JAVA_OPTIONS": None, "_JAVA_OPTIONS": None})
                self.assertNotIn("Picked up", result.stderr)


# Byte strings that are not all UTF-8, as a shell hands them over: stray and overlong bytes, cut
# sequences, surrogates, code points past U+10FFFF, Latin-1; valid text beside them.
NON_UTF8_ARGUMENTS = [
    b"\x80hello", b"\x80\x80\x80\x80", b"\xc0\xafetc", b"\xc0\x80", b"\xe0\x80\xaf", b"\xf0\x8f\xbf\xbf",
    b"\xe2\x82", b"\xe2\x82a", b"\xf0\x9f\x98", b"\xf0\x9f\x98a", b"\xf0\x9f\x98\x80\x80",
    b"\xed\xa0\x80", b"\xed\xa0\x80\xed\xb0\x80", b"\xed\xa0a", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
    b"\xfe\xff", b"\xe9t\xe9", b"a\xc3\xa9b \xe2\x82\xac \xf0\x9f\x98\x80", b"\xef\xbf\xbd",
]


class NonUtf8ArgumentTest(SharedBundleTestCase):
    def test_arguments_that_are_not_utf8_arrive_as_the_java_command_gives_them(self):
        # The java command reads its arguments in the locale's encoding; in a UTF-8 locale every
        # piece that is not UTF-8 becomes U+FFFD and nothing is dropped. The launcher reads them
        # as UTF-8 whatever the locale.
        env = tavrel_test.clean_env(LC_ALL="C.UTF-8")
        java = tavrel_test.run([os.path.join(tavrel_test.JDK_HOME, "bin", "java"), "-cp", FIXTURES_JAR,
                                "fixture.Echo", *NON_UTF8_ARGUMENTS], env=env)
        self.assertEqual(java.returncode, 0, java.stderr)
        expected = json.loads(java.stdout)["args"]
        report, _ = echo(self.bundle, *NON_UTF8_ARGUMENTS, env=env)
        got = report["args"][len(BUILT_IN):]
        for argument, want, have in zip(NON_UTF8_ARGUMENTS, expected, got):
            with self.subTest(argument=argument):
                self.assertEqual(have, want)
        self.assertEqual(len(got), len(NON_UTF8_ARGUMENTS))
        # Two rows stated outright, so that a change in the JDK cannot hide a fault here.
        self.assertEqual(got[2], "\ufffd\ufffdetc")
        self.assertEqual(got[0], "\ufffdhello")


class BundleLocationTest(tavrel_test.TemporaryDirectoryTestCase):
    def test_bundle_under_a_path_with_placeholders_is_expanded_once(self):
        parent = os.path.join(self.tmp, "a&&b&&&c")
        os.mkdir(parent)
        bundle = make_bundle(parent, "fixture.Echo", options=("-Dt.dir=&&", "-Dt.two=&&:&&"))
        d = bundle.app_dir()
        self.assertIn("a&&b&&&c", d)
        report, _ = echo(bundle, "x&&y")
        self.assertEqual(report["props"], {"t.dir": d, "t.two": d + ":" + d})
        self.assertEqual(report["args"], ["x&&y"])
        self.assertEqual(report["command"], f"fixture.Echo x{d}y")

    def test_bundle_under_a_path_with_a_colon_fails_at_start_with_the_cause(self):
        parent = os.path.join(self.tmp, "a:b")
        os.mkdir(parent)
        bundle = make_bundle(parent, "fixture.Echo")
        result = bundle.run("x")
        message = (f"Cannot start from {bundle.app_dir()}: its path contains ':', which Java uses to separate "
                   "the entries of its class path; move the application to a folder without ':' in its path.\n")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", message))

    def test_missing_resources_directory_leaves_the_path_as_built(self):
        # The jars move out of the bundle and are found through an absolute boot class path,
        # since the class path entries "&&/<jar>" then name nothing.
        elsewhere = os.path.join(os.path.realpath(self.tmp), "jars")
        os.mkdir(elsewhere)
        jars = [os.path.join(elsewhere, os.path.basename(jar)) for jar in (FIXTURES_JAR, LAUNCHER_JAR)]
        bundle = make_bundle(self.tmp, "fixture.Echo",
                             options=("-Xbootclasspath/a:" + ":".join(jars), "-Dt.dir=&&", "-Dt.paths=&&/lib:&&"))
        for jar in (FIXTURES_JAR, LAUNCHER_JAR):
            shutil.copy(jar, elsewhere)
        shutil.rmtree(bundle.resources)

        report, _ = echo(bundle, "a&&b")
        built = os.path.realpath(os.path.dirname(bundle.executable)) + "/../Resources/"
        self.assertEqual(report["props"], {"t.dir": built, "t.paths": built + "/lib:" + built})
        self.assertEqual(report["command"], f"fixture.Echo a{built}b")
        self.assertEqual(report["args"], ["a&&b"])


if __name__ == "__main__":
    unittest.main()
