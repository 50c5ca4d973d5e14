"""The updater API jar as an application meets it: compiled against the jar alone, the fixture
asks for an update check inside a bundle (its feed request reaches a loopback server) and, run
unchanged by a plain java command, gets one line on standard error however often it asks."""

import os
import subprocess
import unittest
import zipfile

import tavrel_test
from tavrel_test import BUILD_DIR, JDK_HOME, run
from toolchain_support import VERSION
from update_server import LineReader, Response, UpdateServer, log_lines, start, updater_env

API_JAR = os.path.join(BUILD_DIR, "share", "java", f"tavrel-updater-api-{VERSION}.jar")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture", "api", "src")
NOT_AVAILABLE = ("Online update checks are not available: the application was not started by its native "
                 "launcher.")
APPCAST = "/updates/appcast.xml"
FEED = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <title>Api</title>
    <item>
      <title>Version 1.0.0</title>
      <tavrel:version>1.0.0</tavrel:version>
    </item>
  </channel>
</rss>
"""


class UpdaterApi(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        classes = os.path.join(self.tmp, "classes")
        sources = [os.path.join(FIXTURE, "apifixture", "Main.java")]
        result = run([os.path.join(JDK_HOME, "bin", "javac"), "--release", "8", "-Xlint:all,-options", "-Werror",
                      "-cp", API_JAR, "-d", classes, *sources], timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.jar = os.path.join(self.tmp, "apifixture.jar")
        with zipfile.ZipFile(self.jar, "w") as jar:
            jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: apifixture.Main\n")
            for root, _, files in os.walk(classes):
                for name in files:
                    path = os.path.join(root, name)
                    jar.write(path, os.path.relpath(path, classes))

    def test_the_api_jar_holds_the_updater_classes_only(self):
        with zipfile.ZipFile(API_JAR) as jar:
            classes = sorted(n for n in jar.namelist() if n.endswith(".class"))
        self.assertIn("quenmar/tavrel/updater/OnlineUpdater.class", classes)
        self.assertEqual([c for c in classes if not c.startswith("quenmar/tavrel/updater/")], [])

    def test_outside_a_bundle_a_check_says_once_that_it_is_not_available(self):
        result = run([os.path.join(JDK_HOME, "bin", "java"), "-cp", os.pathsep.join([self.jar, API_JAR]),
                      "apifixture.Main", "now"], env=tavrel_test.clean_env())
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "apifixture: asked twice\n", NOT_AVAILABLE + "\n"))

    def test_inside_a_bundle_a_check_asks_the_feed(self):
        with UpdateServer() as server:
            server.routes[APPCAST] = Response(body=FEED, content_type="application/xml")
            app = os.path.join(self.tmp, "Api.app")
            # No automatic check for a day: the one request is the application's.
            tavrel_test.pack("bundle", "--out", app, "--name", "Api", "--version", "1.0", "--jar", self.jar,
                             "--link-runtime", "--console", "--feed-url", server.url(APPCAST),
                             "--first-check-delay", "86400")
            process = start(os.path.join(app, "Contents", "MacOS", "api"), updater_env(), ["on-go", self.tmp])
            self.addCleanup(lambda: process.poll() is None and process.kill())
            reader = LineReader(process.stderr)
            self.assertTrue(reader.wait_for(lambda text: "Will schedule update check after delay" in text, 60),
                            reader.text())
            self.assertEqual(server.paths(), [])
            open(os.path.join(self.tmp, "go"), "w").close()
            self.assertTrue(reader.wait_for(lambda text: "Finished loading appcast." in text, 60), reader.text())
            self.assertEqual(server.paths(), [APPCAST])
            open(os.path.join(self.tmp, "stop"), "w").close()
            stdout, _ = process.communicate(timeout=60)
            reader.join(10)
            self.assertEqual((process.returncode, stdout), (0, "apifixture: asked\n"), reader.text())
            self.assertIn("Checking for updates ...", log_lines(reader.text()))
            self.assertNotIn(NOT_AVAILABLE, reader.text())


if __name__ == "__main__":
    unittest.main()
