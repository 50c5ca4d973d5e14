"""tavrel-maven-plugin on the two-module Maven sample (examples/maven), built offline with
Debian's Maven from a clean local repository that only tavrel-maven-install and Debian's
repository fill: the bundle goal runs after package with the project's jar and its runtime
dependencies, and the bundle starts; the publish goal signs with a key named by an environment
variable and never shows the key."""

import json
import os
import shutil
import tempfile
import unittest

import tavrel_test
from tavrel_test import BUILD_DIR, SOURCE_DIR, run
from toolchain_support import VERSION, install

PLUGIN_JAR = os.path.join(BUILD_DIR, "share", "java", f"tavrel-maven-plugin-{VERSION}.jar")
SAMPLE = os.path.join(SOURCE_DIR, "examples", "maven")
LINE = "Hello from the greeting library, called by the Maven sample 1.4\n"


@unittest.skipUnless(shutil.which("mvn") and os.path.exists(PLUGIN_JAR),
                     "needs Debian's Maven and the plugin built with it (scripts/install-deps.sh installs both)")
class MavenSample(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavrel-maven-")
        cls.prefix = install(os.path.join(cls.tmp, "prefix"))
        cls.repository = os.path.join(cls.tmp, "repository")
        result = run([os.path.join(cls.prefix, "bin", "tavrel-maven-install"), "--repository", cls.repository])
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.project = tempfile.mkdtemp(prefix="sample-", dir=self.tmp)
        shutil.copytree(SAMPLE, self.project, dirs_exist_ok=True)

    def mvn(self, folder, *arguments, env=None):
        command = ["mvn", "--offline", "--batch-mode", "-s",
                   os.path.join(self.prefix, "share", "tavrel", "debian-settings.xml"),
                   "-Daether.offline.protocols=file", f"-Dmaven.repo.local={self.repository}",
                   f"-Dtavrel.pack={os.path.join(self.prefix, 'bin', 'tavrel-pack')}", *arguments]
        return run(command, cwd=folder, env=env or tavrel_test.clean_env(), timeout=600)

    def test_the_bundle_goal_packs_after_package_and_the_bundle_starts(self):
        result = self.mvn(self.project, "-Dtavrel.linkRuntime=true", "package")
        self.assertEqual(result.returncode, 0, result.stdout)
        app = os.path.join(self.project, "app", "target", "app.app")
        self.assertIn(f"The bundle is ready: {app}", result.stdout)
        # The project's jar and its runtime dependency; the provided updater API stays out.
        self.assertEqual(sorted(os.listdir(os.path.join(app, "Contents", "Resources"))),
                         ["app-1.4.jar", "greeting-1.4.jar"])
        shown = json.loads(run([os.path.join(self.prefix, "bin", "tavrel-pack"), "show", app, "--json"]).stdout)
        self.assertEqual((shown["main_class"], shown["bundle"]["name"], shown["bundle"]["version"],
                          shown["bundle"]["revision"]), ("org.example.app.Main", "Maven Sample", "1.4", "3"))
        self.assertIn("-Xmx64m", shown["jvm_options"])
        # The launcher's own Java side last, as in every linked-runtime bundle.
        self.assertIn("-Djava.class.path=&&/app-1.4.jar:&&/greeting-1.4.jar:&&/tavrel-launcher.jar",
                      shown["jvm_options"])
        result = run([os.path.join(app, "Contents", "MacOS", "maven-sample")], env=tavrel_test.clean_env())
        self.assertEqual((result.returncode, result.stdout), (0, LINE), result.stderr)

    def test_the_publish_goal_takes_the_key_file_from_the_environment(self):
        pack = os.path.join(self.prefix, "bin", "tavrel-pack")
        key = os.path.join(self.tmp, f"update-{os.path.basename(self.project)}.key")
        self.assertEqual(run([pack, "generate-key", "--out", key]).returncode, 0)
        with open(key) as f:
            secret = f.read().strip()
        site = os.path.join(self.project, "site")
        os.mkdir(site)
        result = self.mvn(self.project, "-Dtavrel.feedUrl=http://127.0.0.1:9/site/appcast.xml",
                          f"-Dtavrel.publicKey={key}.pub", "package")
        self.assertEqual(result.returncode, 0, result.stdout)
        app_module = os.path.join(self.project, "app")
        goal = f"quenmar.tavrel:tavrel-maven-plugin:{VERSION}:publish"

        refused = self.mvn(app_module, f"-Dtavrel.site={site}", goal, env=tavrel_test.clean_env(TAVREL_KEY_FILE=None))
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("no update key: set keyFile (tavrel.keyFile) or the environment variable TAVREL_KEY_FILE "
                      "to the path of the secret key file", refused.stdout)
        self.assertEqual(os.listdir(site), [])

        result = self.mvn(app_module, f"-Dtavrel.site={site}", goal, env=tavrel_test.clean_env(TAVREL_KEY_FILE=key))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertLessEqual({"Maven Sample-1.4.3.tar.gz", "appcast.xml", "metadata.properties"}, set(os.listdir(site)))
        # A key kept inside the project is one commit away from being published with the sources.
        inside = os.path.join(self.project, "update.key")
        shutil.copy(key, inside)
        os.chmod(inside, 0o600)
        warned = self.mvn(app_module, f"-Dtavrel.site={site}", f"-Dtavrel.keyFile={inside}", goal)
        self.assertIn(f"[WARNING] the update key {inside} lies inside the project folder; keep it out of version "
                      "control, or better outside the project", warned.stdout)
        for output in (result.stdout + result.stderr, refused.stdout + refused.stderr, warned.stdout + warned.stderr):
            self.assertNotIn(secret, output)


if __name__ == "__main__":
    unittest.main()
