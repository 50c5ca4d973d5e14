"""--runtime-from: a new runtime image that is the same as an earlier bundle's but for its
class-data archives (which the JVM writes anew at every dump) takes those archives over, so that
the runtime is byte-identical to the earlier one and an update need not carry them. A runtime
that differs keeps its own archives; an earlier bundle that cannot serve warns and the pack goes
on; the earlier bundle is never written."""

import hashlib
import os
import shutil
import stat
import tempfile
import unittest

import tavrel_test
from tavrel_test import LAUNCHER, PACK
from pack_support import compiled_jar

HELLO = """package tiny;
public class Hello {
    public static void main(String[] args) {
        System.out.println("hello from the runtime");
    }
}
"""

ARCHIVES = [os.path.join("lib", "server", name) for name in ("classes.jsa", "classes_nocoops.jsa")]


def tree_digest(top):
    """A digest of every path under `top` with its type, permission bits, link target and
    content; links are not followed."""
    digest = hashlib.sha256()
    for directory, folders, files in os.walk(top):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(directory, name)
            status = os.lstat(path)
            digest.update(f"{os.path.relpath(path, top)}\0{status.st_mode:o}\0".encode())
            if stat.S_ISLNK(status.st_mode):
                digest.update(os.readlink(path).encode())
            elif stat.S_ISREG(status.st_mode):
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def home(app):
    return os.path.join(app, "Contents", "runtime", "Contents", "Home")


class RuntimeFrom(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-test-")
        cls.jar = compiled_jar(cls.tmp, HELLO)
        cls.earlier = cls.app("Earlier.app")
        cls.first_pack = cls.pack(cls.earlier)
        cls.earlier_digest = tree_digest(cls.earlier)
        cls.takers = [cls.app(f"Taker{i}.app") for i in range(2)]
        cls.taker_packs = [cls.pack(app, "--runtime-from", cls.earlier) for app in cls.takers]
        cls.other = cls.app("Other.app")
        cls.other_pack = cls.pack(cls.other, "--runtime-from", cls.earlier, "--modules", "java.base")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def app(cls, name):
        return os.path.join(cls.tmp, name)

    @classmethod
    def pack(cls, out, *extra):
        # -Xshare:on: the bundle refuses to start when its JVM cannot map the runtime's archives.
        return tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", "tiny.Hello", "--jar", cls.jar,
                                "--console", "--launcher", LAUNCHER, "--option=-Xshare:on", *extra],
                               timeout=150)

    def assert_packed(self, packed):
        self.assertEqual(packed.returncode, 0, packed.stderr)

    def assert_runs(self, app):
        started = tavrel_test.run([os.path.join(app, "Contents", "MacOS", "hello")], env=tavrel_test.clean_env(),
                                  timeout=60)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertEqual(started.stdout, "hello from the runtime\n")

    def test_the_same_runtime_takes_the_earlier_archives_over(self):
        self.assert_packed(self.first_pack)
        earlier_runtime = tree_digest(os.path.join(self.earlier, "Contents", "runtime"))
        for app, packed in zip(self.takers, self.taker_packs):
            self.assert_packed(packed)
            self.assertEqual(packed.stderr, "")
            self.assertIn(f"The runtime is the same as {self.earlier}'s: its class-data archives are taken over "
                          "unchanged, so that an update need not carry them", packed.stdout.splitlines())
            self.assertEqual(tree_digest(os.path.join(app, "Contents", "runtime")), earlier_runtime, app)
            self.assert_runs(app)

    def test_a_runtime_that_differs_keeps_its_own_archives(self):
        self.assert_packed(self.other_pack)
        lines = [line for line in self.other_pack.stdout.splitlines() if line.startswith("The runtime differs")]
        self.assertEqual(len(lines), 1, self.other_pack.stdout)
        prefix = f"The runtime differs from {self.earlier}'s ("
        suffix = "): its class-data archives are written anew"
        self.assertTrue(lines[0].startswith(prefix) and lines[0].endswith(suffix), lines[0])
        # The line names a path that one runtime has and the other lacks or holds otherwise.
        named = lines[0][len(prefix):-len(suffix)].split(",")[0]
        in_earlier = os.path.lexists(os.path.join(home(self.earlier), named))
        in_other = os.path.lexists(os.path.join(home(self.other), named))
        self.assertTrue(in_earlier or in_other, named)
        self.assertNotIn("java.desktop", os.listdir(os.path.join(home(self.other), "legal")))
        self.assert_runs(self.other)

    def test_an_earlier_bundle_that_cannot_serve_warns_and_the_pack_goes_on(self):
        self.assert_packed(self.first_pack)
        plain = self.app("plain")
        os.makedirs(os.path.join(plain, "Contents"))
        no_archive = self.app("NoArchive.app")
        shutil.copytree(self.earlier, no_archive, symlinks=True)
        os.remove(os.path.join(home(no_archive), ARCHIVES[1]))
        linked_archive = self.app("LinkedArchive.app")
        shutil.copytree(self.earlier, linked_archive, symlinks=True)
        outside = self.app("outside.jsa")
        shutil.move(os.path.join(home(linked_archive), ARCHIVES[0]), outside)
        os.symlink(outside, os.path.join(home(linked_archive), ARCHIVES[0]))
        linked_runtime = self.app("Linked.app")
        linked = tavrel_test.run([PACK, "bundle", "--out", linked_runtime, "--main-class", "tiny.Hello", "--jar",
                                  self.jar, "--console", "--launcher", LAUNCHER, "--link-runtime"], timeout=150)
        self.assertEqual(linked.returncode, 0, linked.stderr)
        cases = [
            (self.app("Missing.app"), "it is not a bundle built by tavrel-pack"),
            (plain, "it is not a bundle built by tavrel-pack"),
            (linked_runtime, "its runtime is a link to a JDK, not a runtime image"),
            (no_archive, f"its runtime has no {ARCHIVES[1]}"),
            (linked_archive, f"its runtime has no {ARCHIVES[0]}"),
        ]
        for index, (earlier, why) in enumerate(cases):
            with self.subTest(earlier=earlier):
                before = tree_digest(earlier) if os.path.lexists(earlier) else None
                out = self.app(f"Warned{index}.app")
                packed = self.pack(out, "--runtime-from", earlier)
                self.assert_packed(packed)
                self.assertEqual(packed.stderr.splitlines(), [packed.stderr.strip()], packed.stderr)
                self.assertTrue(packed.stderr.startswith(f"tavrel-pack: warning: --runtime-from {earlier}: {why}"),
                                packed.stderr)
                self.assertTrue(packed.stderr.endswith("; the class-data archives are written anew\n"),
                                packed.stderr)
                self.assertNotIn("class-data archives are taken over", packed.stdout)
                for archive in ARCHIVES:
                    self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(home(out), archive)).st_mode), archive)
                self.assert_runs(out)
                self.assertEqual(tree_digest(earlier) if os.path.lexists(earlier) else None, before)

    def test_a_linked_runtime_refuses_the_option(self):
        out = self.app("Refused.app")
        packed = tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", "tiny.Hello", "--jar", self.jar,
                                  "--console", "--launcher", LAUNCHER, "--link-runtime", "--runtime-from",
                                  self.earlier], timeout=60)
        self.assertNotEqual(packed.returncode, 0)
        self.assertEqual(len(packed.stderr.splitlines()), 1, packed.stderr)
        self.assertIn("--runtime-from", packed.stderr)
        self.assertFalse(os.path.lexists(out))

    def test_the_earlier_bundle_is_left_as_it_was(self):
        self.assert_packed(self.first_pack)
        self.assertEqual(tree_digest(self.earlier), self.earlier_digest)


if __name__ == "__main__":
    unittest.main()
