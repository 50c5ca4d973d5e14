"""End-to-end tests of the parts that publish writes beside the full archive (each version's
manifest, each file's compressed content, deltas from earlier versions) and of prune. The
manifests are read back against the bundles, and the deltas are applied with zstd's own command
line tool, as an installation applies them with libzstd."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import tavrel_test
from tavrel_test import TEST_LAUNCHER
from pack_support import pack_raw

FEED_URL = "https://updates.example.org/hello/appcast.xml"


def make_jar(path, text):
    import zipfile
    with zipfile.ZipFile(path, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        jar.writestr("fixture/Main.class", b"\xca\xfe\xba\xbe")
        jar.writestr("fixture/text.txt", text)
    return path


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def unescaped(field):
    return re.sub(rb"%([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), field.encode()).decode()


def manifest_entries(text):
    """The manifest's entries by path: (kind, mode, size, digest, blob size, [(from, size)]) or
    ("l", target)."""
    lines = text.split("\n")
    assert lines[0] == "tavrel-bundle-manifest 1" and lines[-1] == "", text[:200]
    entries = {}
    last = None
    for line in lines[1:-1]:
        f = line.split(" ")
        if f[0] == "d":
            entries[unescaped(f[2])] = ("d", int(f[1], 8))
        elif f[0] == "f":
            last = unescaped(f[5])
            entries[last] = ("f", int(f[1], 8), int(f[2]), f[3], int(f[4]), [])
        elif f[0] == "p":
            entries[last][5].append((f[1], int(f[2])))
        else:
            entries[unescaped(f[1])] = ("l", unescaped(f[2]))
    return entries


class SiteParts(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        self.site = os.path.join(self.tmp, "site")
        os.mkdir(self.site)
        self.key = os.path.join(self.tmp, "update.key")
        tavrel_test.pack("generate-key", "--out", self.key)

    def bundle(self, version, jar_text, jar_names=("hello.jar",)):
        out = os.path.join(tempfile.mkdtemp(dir=self.tmp), "Hello.app")
        folder = tempfile.mkdtemp(dir=self.tmp)
        jars = [make_jar(os.path.join(folder, name), jar_text + name) for name in jar_names]
        tavrel_test.pack("bundle", "--link-runtime", "--out", out, "--name", "Hello", "--main-class",
                         "fixture.Main", *[word for jar in jars for word in ("--jar", jar)],
                         "--version", version, "--revision", "0",
                         "--identifier", "org.example.hello", "--feed-url", FEED_URL, "--launcher",
                         TEST_LAUNCHER, "--public-key", self.key + ".pub")
        home = os.path.join(out, "Contents", "runtime", "Contents", "Home")
        os.remove(home)
        os.makedirs(os.path.join(home, "lib"))
        with open(os.path.join(home, "release"), "w") as f:
            f.write('JAVA_VERSION="17"\n')
        os.symlink("../release", os.path.join(home, "lib", "release-link"))
        return out

    def publish(self, bundle, *extra):
        result = pack_raw("publish", "--bundle", bundle, "--site", self.site, "--key", self.key, *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def manifests(self):
        """The feed's manifest references, newest item first: (url, length, digest)."""
        with open(os.path.join(self.site, "appcast.xml"), encoding="utf-8") as f:
            feed = f.read()
        return re.findall(r'<tavrel:manifest url="([^"]*)" length="(\d+)" sha256="([0-9a-f]{64})" */>', feed)

    def manifest(self, digest):
        path = os.path.join(self.site, "manifests", digest + ".txt")
        self.assertEqual(sha256(path), digest)
        with open(path, encoding="utf-8") as f:
            return manifest_entries(f.read())

    def apply(self, delta, old_path):
        out = os.path.join(self.tmp, "applied")
        subprocess.run(["zstd", "-q", "-d", "-f", "--long=31", "--patch-from=" + old_path, delta, "-o", out],
                       check=True)
        return sha256(out)

    def test_each_version_names_its_files_and_deltas_from_the_earlier_versions(self):
        texts = ["first " * 2000, "second " * 2000, "third " * 2000, "fourth " * 2000]
        bundles = [self.bundle(f"1.{i}", text) for i, text in enumerate(texts)]
        # Write for the group: the manifest, like the archive, carries none.
        os.chmod(os.path.join(bundles[3], "Contents", "Info.plist"), 0o664)
        for index, bundle in enumerate(bundles):
            result = self.publish(bundle)
            self.assertRegex(result.stdout, rf"from {min(index, 3)} earlier versions in deltas\n")
        references = self.manifests()
        self.assertEqual(len(references), 4)
        newest = self.manifest(references[0][2])
        url, length, digest = references[0]
        self.assertEqual(url, "https://updates.example.org/hello/manifests/" + digest + ".txt")
        self.assertEqual(int(length), os.path.getsize(os.path.join(self.site, "manifests", digest + ".txt")))

        # Every entry of the bundle, as it is.
        bundle = bundles[3]
        on_disk = {}
        for folder, folders, files in os.walk(os.path.join(bundle, "Contents")):
            for name in folders + files:
                on_disk[os.path.relpath(os.path.join(folder, name), bundle)] = os.path.join(folder, name)
        on_disk["Contents"] = os.path.join(bundle, "Contents")
        self.assertEqual(sorted(newest), sorted(on_disk))
        for path, entry in newest.items():
            real = on_disk[path]
            if entry[0] == "l":
                self.assertEqual(entry[1], os.readlink(real), path)
                continue
            self.assertEqual(entry[1], os.lstat(real).st_mode & 0o755, path)
            if entry[0] == "f":
                self.assertEqual(entry[2], os.path.getsize(real), path)
                self.assertEqual(entry[3], sha256(real), path)
                blob = os.path.join(self.site, "blobs", entry[3] + ".zst")
                self.assertEqual(entry[4], os.path.getsize(blob), path)

        # The jar and Info.plist changed in every version: a delta from each of the three
        # before, each making the new file from the old one, each smaller than the content.
        for path in ["Contents/Resources/hello.jar", "Contents/Info.plist"]:
            entry = newest[path]
            olds = [self.manifest(reference[2])[path][3] for reference in references[1:]]
            self.assertEqual(sorted(source for source, _ in entry[5]), sorted(olds), path)
            for source, size in entry[5]:
                delta = os.path.join(self.site, "deltas", f"{source}-{entry[3]}.zst")
                self.assertEqual(size, os.path.getsize(delta))
                self.assertLess(size, entry[4])
                old = os.path.join(self.tmp, "old")
                subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(self.site, "blobs", source + ".zst"),
                                "-o", old], check=True)
                self.assertEqual(self.apply(delta, old), entry[3], path)
        # The runtime did not change: its files are the first version's, stored once.
        first = self.manifest(references[3][2])
        self.assertEqual(newest["Contents/runtime/Contents/Home/release"],
                         first["Contents/runtime/Contents/Home/release"][:5] + ([],))

        # Fewer earlier versions when asked.
        self.publish(self.bundle("1.4", "fifth " * 2000), "--delta-versions", "1")
        self.assertEqual(len(self.manifest(self.manifests()[0][2])["Contents/Resources/hello.jar"][5]), 1)

    def test_a_file_whose_name_carries_its_version_gets_a_delta_from_its_earlier_name(self):
        text = "shared text of every version " * 500
        self.publish(self.bundle("3.0", text, ("core-1.2.jar", "plugin_7.jar", "other.jar")))
        self.publish(self.bundle("3.1", text + "and one line more", ("core-1.3.jar", "plugin_8.jar", "odd-1.3.jar")))
        older, newer = (self.manifest(reference[2]) for reference in reversed(self.manifests()[:2]))
        resources = "Contents/Resources/"
        for new_name, old_name in (("core-1.3.jar", "core-1.2.jar"), ("plugin_8.jar", "plugin_7.jar")):
            with self.subTest(new_name):
                entry = newer[resources + new_name]
                source = older[resources + old_name][3]
                self.assertEqual([from_ for from_, _ in entry[5]], [source])
                old = os.path.join(self.tmp, "old")
                subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(self.site, "blobs", source + ".zst"),
                                "-o", old], check=True)
                delta = os.path.join(self.site, "deltas", f"{source}-{entry[3]}.zst")
                self.assertLess(os.path.getsize(delta), entry[4])
                self.assertEqual(self.apply(delta, old), entry[3])
        # No earlier file of its unversioned name (odd.jar): it comes whole.
        self.assertEqual(newer[resources + "odd-1.3.jar"][5], [])

    def test_prune_removes_only_the_parts_no_kept_version_names(self):
        for index, text in enumerate(["one " * 3000, "two " * 3000, "three " * 3000]):
            self.publish(self.bundle(f"2.{index}", text))
        references = self.manifests()
        kept = [self.manifest(reference[2]) for reference in references[:2]]
        needed = set()
        for manifest in kept:
            for entry in manifest.values():
                if entry[0] == "f":
                    needed.add("blobs/" + entry[3] + ".zst")
                    needed.update(f"deltas/{source}-{entry[3]}.zst" for source, _ in entry[5])
        foreign = ["blobs/README", "deltas/" + "a" * 64 + ".zst.bak"]
        for name in foreign:
            with open(os.path.join(self.site, name), "w") as f:
                f.write("not publish's\n")
        parts = lambda: {os.path.join(folder, name) for folder in ("blobs", "deltas")
                         for name in os.listdir(os.path.join(self.site, folder))}
        before = parts()
        self.assertTrue(before - needed - set(foreign), "the oldest version has parts of its own")
        archives = sorted(n for n in os.listdir(self.site) if n.endswith(".tar.gz"))

        result = pack_raw("prune", "--site", self.site, "--keep", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(parts(), needed | set(foreign))
        self.assertRegex(result.stdout, rf"removed {len(before - needed - set(foreign))} parts \(\d+ bytes\)")
        self.assertEqual(sorted(n for n in os.listdir(self.site) if n.endswith(".tar.gz")), archives)
        self.assertEqual(len(os.listdir(os.path.join(self.site, "manifests"))), 3)

        # A kept version whose manifest is gone or altered: nothing is removed.
        after = parts()
        manifest_path = os.path.join(self.site, "manifests", references[0][2] + ".txt")
        with open(manifest_path, "a") as f:
            f.write("d 755 Contents/extra\n")
        refused = pack_raw("prune", "--site", self.site, "--keep", "1")
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr, f"tavrel-pack: nothing is pruned: the manifest of version 2.2.0, "
                                         f"{manifest_path}, does not match the digest the feed names\n")
        os.remove(manifest_path)
        refused = pack_raw("prune", "--site", self.site, "--keep", "1")
        self.assertEqual(refused.stderr, f"tavrel-pack: nothing is pruned: the manifest of version 2.2.0, "
                                         f"{manifest_path}, is missing\n")
        self.assertEqual(parts(), after)
        self.assertEqual(pack_raw("prune", "--site", self.site, "--keep", "0").returncode, 1)
        self.assertEqual(parts(), after)


if __name__ == "__main__":
    unittest.main()
