"""The installed tool: `cmake --install` lays out bin/, lib/tavrel/ and share/java/; the prefix,
moved elsewhere, packs and runs a bundle with nothing of the build or source tree in reach;
`tavrel-pack --version` names the version, the block format and the framework interface."""

import os
import unittest

import tavrel_test
from tavrel_test import JDK_HOME, PACK, run
from toolchain_support import VERSION, can_hide_trees, copy_sample_jar, files_below, install, run_hidden

VERSION_TEXT = (f"tavrel-pack {VERSION}\n"
                "block format 1 (16464-byte area)\n"
                "update framework interface 2\n")

INSTALLED = ["bin/tavrel-maven-install", "bin/tavrel-pack",
             "lib/tavrel/libtavrel-update.so", "lib/tavrel/tavrel-installer", "lib/tavrel/tavrel-launcher",
             f"share/java/tavrel-updater-api-{VERSION}-javadoc.jar",
             f"share/java/tavrel-updater-api-{VERSION}-sources.jar",
             f"share/java/tavrel-updater-api-{VERSION}.jar", f"share/java/tavrel-updater-api-{VERSION}.pom",
             "share/tavrel/debian-settings.xml"]
PLUGIN = [f"share/java/tavrel-maven-plugin-{VERSION}.jar", f"share/java/tavrel-maven-plugin-{VERSION}.pom"]
HELLO = "Hello from the sample application, running on Java "


class InstalledTree(tavrel_test.TemporaryDirectoryTestCase):

    def test_version(self):
        for command in ([PACK, "--version"], [PACK, "--version", "bundle"]):
            result = run(command)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, VERSION_TEXT, ""))

    def test_the_installed_tree_holds_the_tool_its_pieces_and_the_api(self):
        prefix = install(os.path.join(self.tmp, "prefix"))
        found = files_below(prefix)
        has_plugin = PLUGIN[0] in found
        self.assertEqual(found, sorted(INSTALLED + (PLUGIN if has_plugin else [])))
        for program in ("bin/tavrel-pack", "bin/tavrel-maven-install", "lib/tavrel/tavrel-launcher"):
            self.assertTrue(os.access(os.path.join(prefix, program), os.X_OK), program)

    def test_a_moved_prefix_packs_and_runs_a_bundle_without_the_build_tree(self):
        if not can_hide_trees():
            self.skipTest("no mount namespace may be made here, so the build tree cannot be hidden")
        first = install(os.path.join(self.tmp, "first"))
        moved = os.path.join(self.tmp, "moved", "elsewhere")
        os.makedirs(os.path.dirname(moved))
        os.rename(first, moved)
        pack = os.path.join(moved, "bin", "tavrel-pack")
        jar = copy_sample_jar(self.tmp)
        result = run_hidden([pack, "--version"])
        self.assertEqual((result.returncode, result.stdout), (0, VERSION_TEXT), result.stderr)

        # A jlink runtime and the update framework, the launcher and the framework found
        # beside the moved tavrel-pack.
        app = os.path.join(self.tmp, "Hello.app")
        result = run_hidden([pack, "bundle", "--out", app, "--name", "Hello", "--jar", jar,
                             "--feed-url", "http://127.0.0.1:9/appcast.xml"], timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(moved, "lib", "tavrel", "libtavrel-update.so"), "rb") as f:
            framework = f.read()
        with open(os.path.join(app, "Contents", "Frameworks", "libtavrel-update.so"), "rb") as f:
            self.assertEqual(f.read(), framework)
        result = run_hidden([os.path.join(app, "Contents", "MacOS", "hello")], env=tavrel_test.clean_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(HELLO), result.stdout)

    def test_a_tree_without_its_pieces_names_the_missing_one(self):
        prefix = install(os.path.join(self.tmp, "prefix"))
        os.remove(os.path.join(prefix, "lib", "tavrel", "tavrel-launcher"))
        jar = copy_sample_jar(self.tmp)
        # Started through a link elsewhere (as from /usr/local/bin), it still looks in its own tree.
        link_folder = os.path.join(self.tmp, "elsewhere", "bin")
        os.makedirs(link_folder)
        os.symlink(os.path.join(prefix, "bin", "tavrel-pack"), os.path.join(link_folder, "tavrel-pack"))
        for pack in (os.path.join(prefix, "bin", "tavrel-pack"), os.path.join(link_folder, "tavrel-pack")):
            with self.subTest(pack):
                result = run([pack, "bundle", "--out", os.path.join(self.tmp, "A.app"), "--jar", jar, "--link-runtime"])
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"tavrel-pack: the launcher {prefix}/lib/tavrel/tavrel-launcher does not exist\n"))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "A.app")))


if __name__ == "__main__":
    unittest.main()
