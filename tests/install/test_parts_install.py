"""End-to-end tests of installs that download only what changed: versions 1.0 to 1.3 of a bundle
are published with their parts (one jar and Info.plist change in each), installations at 1.0,
1.1 and 1.2 each update to 1.3 and download exactly the manifest and the parts their plan names
(the server's log says which), and the result is the same tree as 1.3 itself. A damaged
installed file, a missing blob, a delta that does not apply and a manifest that does not match
the feed's digest each still end at 1.3, through a blob or the full archive. A jar whose name
carries its version (fixture-1.0.jar, then fixture-1.1.jar) comes as a delta from the old name."""

import hashlib
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import zipfile

import tavrel_test
from install_support import (FEED, IDENTIFIER, SiteServer, _run, fixture_jar, held_port, set_version,
                             tree_digest)

FALLBACK = "The update downloads the full archive instead of its parts: "
VERSIONS = ["1.0.1", "1.1.1", "1.2.1", "1.3.1"]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Chain:
    """Built once: the four bundles and the site with all four published, in order."""

    def __init__(self, root):
        self.port = held_port()
        self.key = os.path.join(root, "update.key")
        _run([tavrel_test.PACK, "generate-key", "--out", self.key])
        jar = fixture_jar(root)
        self.site = os.path.join(root, "site")
        os.mkdir(self.site)
        self.bundles = []
        for index, version in enumerate(VERSIONS):
            bundle = os.path.join(root, version, "App.app")
            if index == 0:
                _run([tavrel_test.PACK, "bundle", "--out", bundle, "--name", "App", "--identifier", IDENTIFIER,
                      "--version", "1.0", "--revision", "1", "--main-class", "installfixture.Main",
                      "--jar", jar, "--modules", "java.base",
                      "--feed-url", f"http://127.0.0.1:{self.port}{FEED}", "--public-key", self.key + ".pub"])
            else:
                shutil.copytree(self.bundles[-1], bundle, symlinks=True)
                set_version(bundle, version)
                with zipfile.ZipFile(os.path.join(bundle, "Contents", "Resources", "fixture.jar"), "a") as f:
                    f.writestr(f"installfixture/release-{version}.txt", version * 100)
            _run([tavrel_test.PACK, "publish", "--bundle", bundle, "--site", self.site, "--key", self.key])
            self.bundles.append(bundle)
        self.archive = "/site/App-1.3.1.tar.gz"
        with open(os.path.join(self.site, "appcast.xml")) as f:
            digest = re.search(r'<tavrel:manifest [^>]*sha256="([0-9a-f]{64})"', f.read()).group(1)
        self.manifest = f"/site/manifests/{digest}.txt"


class RenamedJarChain:
    """Two versions packed apart whose jar's name carries the version: fixture-1.0.jar, then
    fixture-1.1.jar with one entry more, both published."""

    def __init__(self, root):
        self.port = held_port()
        self.key = os.path.join(root, "update.key")
        _run([tavrel_test.PACK, "generate-key", "--out", self.key])
        jar = fixture_jar(root)
        self.site = os.path.join(root, "site")
        os.mkdir(self.site)
        self.bundles = []
        self.jars = []
        for version in ("1.0", "1.1"):
            named = os.path.join(root, "jars-" + version, f"fixture-{version}.jar")
            os.makedirs(os.path.dirname(named))
            shutil.copy(jar, named)
            if version == "1.1":
                with zipfile.ZipFile(named, "a") as f:
                    f.writestr("installfixture/release-1.1.txt", "1.1" * 100)
            bundle = os.path.join(root, version, "App.app")
            _run([tavrel_test.PACK, "bundle", "--out", bundle, "--name", "App", "--identifier", IDENTIFIER,
                  "--version", version, "--revision", "1", "--main-class", "installfixture.Main",
                  "--jar", named, "--modules", "java.base",
                  "--feed-url", f"http://127.0.0.1:{self.port}{FEED}", "--public-key", self.key + ".pub"])
            _run([tavrel_test.PACK, "publish", "--bundle", bundle, "--site", self.site, "--key", self.key])
            self.bundles.append(bundle)
            self.jars.append(os.path.join(bundle, "Contents", "Resources", os.path.basename(named)))
        self.archive = "/site/App-1.1.1.tar.gz"


_chain = None
_renamed_chain = None


def tearDownModule():
    for chain in (_chain, _renamed_chain):
        if chain is not None:
            shutil.rmtree(os.path.dirname(chain.site), ignore_errors=True)


def damage_jar(bundle):
    """One byte of the installed jar changed."""
    path = os.path.join(bundle, "Contents", "Resources", "fixture.jar")
    with open(path, "r+b") as f:
        f.seek(10)
        byte = f.read(1)
        f.seek(10)
        f.write(bytes([byte[0] ^ 0xFF]))


class PartsInstall(tavrel_test.TemporaryDirectoryTestCase):
    @classmethod
    def setUpClass(cls):
        global _chain
        if _chain is None:
            _chain = Chain(tempfile.mkdtemp(prefix="tavrel-parts-chain-"))
        cls.chain = _chain

    def install_from(self, version_index, site=None, damage=None, chain=None):
        """Installs the chain's newest version (by default 1.3 of the four) over a copy of its
        bundle at `version_index` on the forced path; returns (status, standard output, standard
        error, the server's requests)."""
        chain = chain or self.chain
        apps = os.path.join(self.tmp, f"apps-{version_index}-{len(os.listdir(self.tmp))}")
        os.mkdir(apps)
        bundle = os.path.join(apps, "App.app")
        shutil.copytree(chain.bundles[version_index], bundle, symlinks=True)
        if damage:
            damage(bundle)
        self.bundle = bundle
        self.cache = os.path.join(apps, "cache", "tavrel", IDENTIFIER)
        env = tavrel_test.clean_env(XDG_STATE_HOME=os.path.join(apps, "state"),
                                    XDG_CACHE_HOME=os.path.join(apps, "cache"),
                                    TAVREL_LOG_STDERR="1", FORCE_UPDATE_CHECK="1")
        with SiteServer(site or chain.site, chain.port) as server:
            master, slave = pty.openpty()
            os.write(master, b"i\n")
            process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "app"), "print"], env=env,
                                       cwd=self.tmp, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=True)
            os.close(slave)
            try:
                out, err = process.communicate(timeout=240)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                out, err = process.communicate()
                self.fail(f"the bundle did not end:\n{out.decode()}{err.decode()}")
            finally:
                os.close(master)
            requests = [path for path, _ in server.requests]
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace"), requests

    def assert_is_newest(self, out, err):
        self.assertIn("fixture: main 1.3.1 ", out, err)
        self.assertEqual(tree_digest(self.bundle), tree_digest(self.chain.bundles[-1]))

    def manifest_entry(self, version_index, path):
        """The digest of `path` in the version's bundle."""
        return sha256(os.path.join(self.chain.bundles[version_index], path))

    def downloads(self, requests):
        return sorted(r for r in requests if not r.endswith(("appcast.xml", "metadata.properties")))

    def test_each_earlier_version_downloads_only_the_deltas_its_plan_names(self):
        jar = "Contents/Resources/fixture.jar"
        plist = "Contents/Info.plist"
        newest = len(VERSIONS) - 1
        for index in range(newest):
            with self.subTest(version=VERSIONS[index]):
                status, out, err, requests = self.install_from(index)
                self.assertEqual(status, 0, err)
                self.assert_is_newest(out, err)
                expected = [self.chain.manifest] + [
                    f"/site/deltas/{self.manifest_entry(index, path)}-{self.manifest_entry(newest, path)}.zst"
                    for path in (jar, plist)]
                self.assertEqual(self.downloads(requests), sorted(expected), err)
                self.assertRegex(err, r"The update downloads 2 of its parts \(\d+ bytes\) instead of the full "
                                      r"archive \(\d+ bytes\)\.")
                self.assertNotIn(FALLBACK, err)
                self.assertEqual(os.listdir(self.cache), [], "the parts are removed once installed")

    def test_a_damaged_installed_file_comes_whole(self):
        status, out, err, requests = self.install_from(2, damage=damage_jar)
        self.assertEqual(status, 0, err)
        self.assert_is_newest(out, err)
        newest = self.manifest_entry(3, "Contents/Resources/fixture.jar")
        self.assertIn(f"/site/blobs/{newest}.zst", requests)
        self.assertNotIn(self.chain.archive, requests)

    def faulty_site(self, change):
        site = os.path.join(self.tmp, "site-" + str(len(os.listdir(self.tmp))))
        shutil.copytree(self.chain.site, site)
        change(site)
        return site

    def test_a_jar_renamed_with_its_version_comes_as_a_delta_from_its_old_name(self):
        global _renamed_chain
        if _renamed_chain is None:
            _renamed_chain = RenamedJarChain(tempfile.mkdtemp(prefix="tavrel-parts-renamed-"))
        chain = _renamed_chain
        status, out, err, requests = self.install_from(0, chain=chain)
        self.assertEqual(status, 0, err)
        self.assertIn("fixture: main 1.1.1 ", out, err)
        self.assertEqual(tree_digest(self.bundle), tree_digest(chain.bundles[-1]))
        old, new = (sha256(jar) for jar in chain.jars)
        self.assertIn(f"/site/deltas/{old}-{new}.zst", requests, err)
        self.assertNotIn(f"/site/blobs/{new}.zst", requests)
        self.assertNotIn(chain.archive, requests)
        self.assertNotIn(FALLBACK, err)
        self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents", "Resources", "fixture-1.0.jar")))

    def test_faults_of_the_parts_fall_back_to_the_full_archive_once(self):
        newest = len(VERSIONS) - 1
        jar = "Contents/Resources/fixture.jar"
        delta = f"deltas/{self.manifest_entry(2, jar)}-{self.manifest_entry(newest, jar)}.zst"

        def garble(path):
            size = os.path.getsize(path)
            with open(path, "wb") as f:
                f.write(b"\x28\xb5\x2f\xfd" + b"\x55" * (size - 4))

        def remove_blob(site):
            os.remove(os.path.join(site, "blobs", self.manifest_entry(newest, jar) + ".zst"))

        def other_manifest(site):
            path = os.path.join(site, self.chain.manifest[len("/site/"):])
            with open(path, "rb") as f:
                text = f.read()
            with open(path, "wb") as f:
                f.write(text.replace(b"d 755 Contents\n", b"d 700 Contents\n", 1))

        cases = [
            # (name, change to the site, to the installed bundle, the reason logged)
            ("a missing blob", remove_blob, damage_jar, "blobs/"),
            ("a delta that does not apply", lambda site: garble(os.path.join(site, delta)), None,
             "cannot be assembled"),
            ("a manifest that does not match the feed's digest", other_manifest, None,
             "its manifest does not match the digest the feed names."),
        ]
        for name, change, damage, reason in cases:
            with self.subTest(name):
                status, out, err, requests = self.install_from(2, site=self.faulty_site(change), damage=damage)
                self.assertEqual(status, 0, err)
                self.assert_is_newest(out, err)
                self.assertEqual(err.count(FALLBACK), 1, err)
                self.assertIn(reason, err[err.index(FALLBACK):].splitlines()[0])
                self.assertEqual(requests.count(self.chain.archive), 1)
                self.assertEqual(os.listdir(self.cache), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
