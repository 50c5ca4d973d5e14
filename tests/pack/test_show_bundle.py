"""`tavrel-pack show` of a bundle folder: the bundle's identity (name, identifier, version and
revision, feed, key, framework, runtime) beside its launcher's block, as text and as JSON with
the flags named by what they do; a folder that is no bundle is refused in one line."""

import json
import os
import plistlib
import unittest

import tavrel_test
from tavrel_test import JDK_HOME, PACK, run
from pack_support import make_jar


def jdk_release(key):
    with open(os.path.join(JDK_HOME, "release")) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.split("=", 1)[1].strip().strip('"')
    raise AssertionError(f"{JDK_HOME}/release has no {key}")


class ShowBundle(tavrel_test.TemporaryDirectoryTestCase):

    def bundle(self, name, *extra):
        out = os.path.join(self.tmp, f"{name}.app")
        tavrel_test.pack("bundle", "--link-runtime", "--out", out, "--name", name, "--identifier", "org.example.show",
                         "--version", "3.2", "--revision", "5", "--main-class", "org.sample.Main",
                         "--jar", make_jar(os.path.join(self.tmp, "app.jar")), *extra)
        return out

    def show(self, *arguments):
        result = run([PACK, "show", *arguments])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_an_updated_bundle_shows_its_feed_key_framework_and_runtime(self):
        key = os.path.join(self.tmp, "update.key")
        tavrel_test.pack("generate-key", "--out", key)
        app = self.bundle("Shown", "--console", "--aggressive-updates", "--feed-url",
                          "https://updates.example.com/shown/appcast.xml", "--public-key", key + ".pub")
        shown = json.loads(self.show(app, "--json"))
        self.assertEqual(shown["bundle"], {
            "name": "Shown", "identifier": "org.example.show", "version": "3.2", "revision": "5",
            "bundle_version": "3.2.5", "feed_url": "https://updates.example.com/shown/appcast.xml",
            "public_key": True, "update_framework": True, "launcher": "Contents/MacOS/shown",
            "runtime": {"java_version": jdk_release("JAVA_VERSION"),
                        "modules": jdk_release("MODULES").split(), "linked_to": JDK_HOME}})
        # The block beside it, with every flag by its meaning.
        self.assertEqual({k: shown[k] for k in ("flags", "run_on_main_thread", "console_app", "unused_0x04",
                                                "aggressive_updates", "unused_0x10", "main_class")},
                         {"flags": 0x0A, "run_on_main_thread": False, "console_app": True, "unused_0x04": False,
                          "aggressive_updates": True, "unused_0x10": False, "main_class": "org.sample.Main"})
        self.assertNotIn("flag_bit2", shown)

        text = self.show(app)
        lines = text.splitlines()
        self.assertEqual(lines[:7], [
            "name: Shown", "identifier: org.example.show", "version: 3.2 (revision 5, bundle version 3.2.5)",
            "feed URL: https://updates.example.com/shown/appcast.xml", "public key: yes", "update framework: yes",
            f"runtime: Java {jdk_release('JAVA_VERSION')}, {len(jdk_release('MODULES').split())} modules, "
            f"linked to {JDK_HOME}"])
        self.assertIn("launcher: Contents/MacOS/shown", lines)
        self.assertIn("flags: 0x0a (console_app, aggressive_updates)", lines)
        self.assertIn("main class: org.sample.Main", lines)

    def test_a_bundle_without_updates_says_so(self):
        app = self.bundle("Plain")
        shown = json.loads(self.show(app + "/", "--json"))["bundle"]
        self.assertEqual((shown["feed_url"], shown["public_key"], shown["update_framework"]), (None, False, False))
        self.assertIn("feed URL: none\npublic key: no\nupdate framework: no\n", self.show(app))

    def test_a_folder_that_is_no_bundle_is_refused(self):
        app = self.bundle("Broken")
        plist_path = os.path.join(app, "Contents", "Info.plist")
        with open(plist_path, "rb") as f:
            plist = plistlib.load(f)
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        cases = [("no Info.plist", empty, None,
                  f"tavrel-pack: {empty} is no bundle folder: it holds no Contents/Info.plist; give a bundle "
                  "(APP.app) or a launcher"),
                 ("executable outside MacOS", app, "../../../escape",
                  f"tavrel-pack: {app}: its Info.plist names no launcher file in Contents/MacOS "
                  "(CFBundleExecutable is '../../../escape')"),
                 ("launcher missing", app, "gone",
                  f"tavrel-pack: {app}/Contents/MacOS/gone: cannot open {app}/Contents/MacOS/gone: "
                  "No such file or directory")]
        for name, folder, executable, expected in cases:
            with self.subTest(name):
                if executable is not None:
                    with open(plist_path, "wb") as f:
                        plistlib.dump(dict(plist, CFBundleExecutable=executable), f)
                for extra in ([], ["--json"]):
                    result = run([PACK, "show", folder, *extra])
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", expected + "\n"))


if __name__ == "__main__":
    unittest.main()
