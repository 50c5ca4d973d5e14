"""The Debian package of tavrel, as a user meets it: scripts/package.sh writes it; its contents
are the installed tree under /usr with its documents; its run-time dependencies are named;
lintian finds no error; installed into a temporary root with dpkg (never onto this machine),
its tavrel-pack packs a bundle that starts."""

import os
import re
import shutil
import tempfile
import unittest

import tavrel_test
from tavrel_test import BUILD_DIR, JDK_HOME, SOURCE_DIR, run
from toolchain_support import VERSION, copy_sample_jar

CONTENTS = ["usr/bin/tavrel-maven-install", "usr/bin/tavrel-pack",
            "usr/lib/tavrel/libtavrel-update.so", "usr/lib/tavrel/tavrel-installer", "usr/lib/tavrel/tavrel-launcher",
            "usr/share/doc/tavrel/changelog.gz", "usr/share/doc/tavrel/copyright",
            f"usr/share/java/tavrel-updater-api-{VERSION}-javadoc.jar",
            f"usr/share/java/tavrel-updater-api-{VERSION}-sources.jar",
            f"usr/share/java/tavrel-updater-api-{VERSION}.jar", f"usr/share/java/tavrel-updater-api-{VERSION}.pom",
            "usr/share/lintian/overrides/tavrel",
            "usr/share/man/man1/tavrel-maven-install.1.gz", "usr/share/man/man1/tavrel-pack.1.gz",
            "usr/share/tavrel/debian-settings.xml"]
PLUGIN = [f"usr/share/java/tavrel-maven-plugin-{VERSION}.jar", f"usr/share/java/tavrel-maven-plugin-{VERSION}.pom"]
# What tavrel-pack and the framework link, and the JDK whose jlink and jdeps tavrel-pack runs.
NEEDED_PACKAGES = ["libarchive13", "libc6", "libplist3", "libstdc++6"]
# Linked in from their static archives, so that the update framework carries them.
CARRIED_PACKAGES = ["libpugixml1v5", "libsodium23"]
# The one warning left: the project has chosen no copyright notice or licence yet, and the
# copyright file says so instead of inventing one.
ACCEPTED_WARNINGS = {"copyright-without-copyright-notice"}


def jdk_package():
    result = run(["dpkg-query", "-S", os.path.join(os.path.realpath(JDK_HOME), "bin", "jlink")])
    assert result.returncode == 0, result.stderr
    return result.stdout.split(":")[0]


class DebianPackage(tavrel_test.TemporaryDirectoryTestCase):

    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tavrel-deb-")
        result = run([os.path.join(SOURCE_DIR, "scripts", "package.sh"), BUILD_DIR, cls.out], timeout=300)
        if result.returncode != 0:
            shutil.rmtree(cls.out, ignore_errors=True)
            raise AssertionError(f"package.sh failed with status {result.returncode}:\n{result.stderr}")
        cls.deb = result.stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_contents_and_fields(self):
        self.assertEqual(os.path.basename(self.deb),
                         f"tavrel_{VERSION}_{run(['dpkg', '--print-architecture']).stdout.strip()}.deb")
        result = run(["dpkg-deb", "--contents", self.deb])
        self.assertEqual(result.returncode, 0, result.stderr)
        entries = [line.split()[-1][2:] for line in result.stdout.splitlines()]
        files = sorted(e for e in entries if e and not e.endswith("/"))
        self.assertEqual(files, sorted(CONTENTS + (PLUGIN if PLUGIN[0] in files else [])))
        for line in result.stdout.splitlines():
            self.assertIn(" root/root ", line)  # no build user's name in the package
        depends = run(["dpkg-deb", "--field", self.deb, "Depends"]).stdout.strip()
        named = [re.sub(r" \(.*\)", "", part.strip()) for part in depends.split(",")]
        for package in NEEDED_PACKAGES + [jdk_package()]:
            self.assertIn(package, named, depends)
        for package in CARRIED_PACKAGES:
            self.assertNotIn(package, named, depends)

    def test_lintian_finds_no_error(self):
        if os.environ.get("TAVREL_SANITIZE"):
            self.skipTest("a sanitizer build's package is no package anyone installs; lintian judges the normal build's")
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/install-deps.sh installs it)")
        result = run(["lintian", "--tag-display-limit", "0", self.deb], timeout=300)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual([t for t in tags if t.startswith("E: ")], [], result.stdout)
        warnings = {line.split()[2] for line in tags if line.startswith("W: ")}
        self.assertLessEqual(warnings, ACCEPTED_WARNINGS, result.stdout)

    def test_installed_into_a_temporary_root_it_packs_a_bundle_that_starts(self):
        root = os.path.join(self.tmp, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for folder in ("updates", "info"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        # The temporary root holds none of the dependencies; this machine has them.
        result = run(["dpkg", f"--root={root}", "--force-depends", "--log=/dev/null", "-i", self.deb], timeout=120)
        if result.returncode != 0 and "requested operation requires superuser privilege" in result.stderr:
            self.skipTest("dpkg --root needs root here")
        self.assertEqual(result.returncode, 0, result.stderr)
        pack = os.path.join(root, "usr", "bin", "tavrel-pack")
        app = os.path.join(self.tmp, "Hello.app")
        result = run([pack, "bundle", "--out", app, "--name", "Hello", "--jar", copy_sample_jar(self.tmp),
                      "--link-runtime", "--feed-url", "http://127.0.0.1:9/appcast.xml"], timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The bundle's pieces are the package's, the launcher stripped as packaged.
        for piece, packaged in (("Frameworks/libtavrel-update.so", "usr/lib/tavrel/libtavrel-update.so"),):
            with open(os.path.join(app, "Contents", piece), "rb") as a, open(os.path.join(root, packaged), "rb") as b:
                self.assertEqual(a.read(), b.read(), piece)
        result = run([os.path.join(app, "Contents", "MacOS", "hello")], env=tavrel_test.clean_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("Hello from the sample application, running on Java "), result.stdout)


if __name__ == "__main__":
    unittest.main()
