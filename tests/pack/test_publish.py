"""End-to-end tests of publishing signed updates with tavrel-pack: update keys, bundles that
carry the public key, the feed URL rule, publish (twice, refusals, atomic replacement) and key
rotation. What publish wrote is read back by published-check, which verifies it with the same
trust library that installations use."""

import fcntl
import os
import plistlib
import re
import resource
import shutil
import signal
import stat
import subprocess
import tarfile
import tempfile
import time
import unittest

import tavrel_test
from tavrel_test import BUILD_DIR, PACK, TEST_LAUNCHER, run
from pack_support import pack_raw

PUBLISHED_CHECK = os.path.join(BUILD_DIR, "bin", "published-check")
FEED_URL = "https://updates.example.org/hello/appcast.xml"
IDENTIFIER = "org.example.hello"
NO_KEY_WARNING = "tavrel-pack: warning: no --public-key: this bundle's updates can be offered but not installed\n"


def make_jar(path):
    import zipfile
    with zipfile.ZipFile(path, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        jar.writestr("fixture/Main.class", b"\xca\xfe\xba\xbe")  # tavrel-pack looks the main class up
    return path


def site_state(site):
    """Every file of the site (its parts' folders too) with its bytes, to show that a refusal
    changed nothing."""
    state = {}
    for folder, _, names in os.walk(site):
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, site)] = f.read()
    return state


class Publishing(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        self.jar = make_jar(os.path.join(self.tmp, "hello.jar"))
        self.site = os.path.join(self.tmp, "site")
        os.mkdir(self.site)
        self.key = self.generate_key("update.key")

    def generate_key(self, name):
        path = os.path.join(self.tmp, name)
        tavrel_test.pack("generate-key", "--out", path)
        return path

    def bundle(self, name, version, revision, *, identifier=IDENTIFIER, public_key=None, extra=()):
        """A publishable bundle: packed for real, then given a small runtime of its own in place
        of the link to the build's JDK (nothing here starts it)."""
        out = os.path.join(tempfile.mkdtemp(dir=self.tmp), name + ".app")
        key = public_key if public_key is not None else self.key + ".pub"
        arguments = ["bundle", "--link-runtime", "--out", out, "--name", name, "--main-class", "fixture.Main",
                     "--jar", self.jar, "--version", version, "--revision", revision,
                     "--identifier", identifier, "--feed-url", FEED_URL, "--launcher", TEST_LAUNCHER]
        if key:
            arguments += ["--public-key", key]
        tavrel_test.pack(*arguments, *extra)
        home = os.path.join(out, "Contents", "runtime", "Contents", "Home")
        os.remove(home)
        os.makedirs(os.path.join(home, "lib"))
        with open(os.path.join(home, "release"), "w") as f:
            f.write('JAVA_VERSION="17"\n')
        os.symlink("../release", os.path.join(home, "lib", "release-link"))
        return out

    def publish(self, bundle, *extra, key=None):
        return pack_raw("publish", "--bundle", bundle, "--site", self.site, "--key", key or self.key, *extra)

    def check_site(self, key=None, *extra):
        return run([PUBLISHED_CHECK, self.site, (key or self.key) + ".pub", IDENTIFIER, *extra])

    def sequence(self):
        return int(re.search(r"<tavrel:sequence>(\d+)</tavrel:sequence>", self.feed()).group(1))

    def feed(self):
        with open(os.path.join(self.site, "appcast.xml"), encoding="utf-8") as f:
            return f.read()

    def test_generated_keys_are_private_and_never_overwritten(self):
        path = os.path.join(self.tmp, "fresh.key")
        result = run([PACK, "generate-key", "--out", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         f"The secret key is in {path}: keep it private and backed up, off the update server.\n"
                         f"The public key is in {path}.pub: pack bundles with --public-key {path}.pub.\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(path + ".pub").st_mode), 0o644)
        with open(path) as f:
            secret = f.read()
        with open(path + ".pub") as f:
            public = f.read()
        self.assertRegex(secret, r"^[A-Za-z0-9+/]{86}==\n$")
        self.assertRegex(public, r"^[A-Za-z0-9+/]{43}=\n$")
        self.assertNotIn(secret.strip(), result.stdout + result.stderr)

        again = run([PACK, "generate-key", "--out", path])
        self.assertEqual(again.returncode, 1)
        self.assertEqual(again.stderr, f"tavrel-pack: {path} exists; a key file is never overwritten\n")
        with open(path) as f:
            self.assertEqual(f.read(), secret)
        with open(path + ".pub") as f:
            self.assertEqual(f.read(), public)

        # A public key file alone blocks the name too, and nothing is written beside it.
        lone = os.path.join(self.tmp, "lone.key")
        with open(lone + ".pub", "w") as f:
            f.write("mine\n")
        refused = run([PACK, "generate-key", "--out", lone])
        self.assertEqual(refused.stderr, f"tavrel-pack: {lone}.pub exists; a key file is never overwritten\n")
        self.assertFalse(os.path.exists(lone))
        self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith((".lone", ".fresh"))), [])

    def test_a_secret_key_file_is_private_even_under_an_open_umask(self):
        path = os.path.join(self.tmp, "umask.key")
        subprocess.run([PACK, "generate-key", "--out", path], check=True, stdout=subprocess.DEVNULL,
                       preexec_fn=lambda: os.umask(0), timeout=60)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    def wait_for_the_archive_being_written(self, pack):
        """Returns once `pack` (a publish of Hello 1.0.2) has begun writing its archive under its
        temporary name; fails when it ends first."""
        deadline = time.monotonic() + 120
        while not any(name.startswith(".Hello-1.0.2.tar.gz.tmp-") for name in os.listdir(self.site)):
            self.assertIsNone(pack.poll(), "publish ended before its archive appeared")
            self.assertLess(time.monotonic(), deadline, "the archive never appeared")
            time.sleep(0.005)

    def test_a_process_that_holds_a_secret_key_writes_no_core_file(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        app = self.bundle("Hello", "1.0", "2")
        # Data that does not compress keeps the archive, begun after the key was read, being
        # written long after it appears.
        with open(os.path.join(app, "Contents", "Resources", "noise.bin"), "wb") as f:
            f.write(os.urandom(64 << 20))
        cwd = os.path.join(self.tmp, "cwd")
        os.mkdir(cwd)
        hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
        pack = subprocess.Popen([PACK, "publish", "--bundle", app, "--site", self.site, "--key", self.key],
                                cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (hard, hard)))
        self.addCleanup(pack.kill)
        self.wait_for_the_archive_being_written(pack)
        pack.send_signal(signal.SIGQUIT)
        _, status = os.waitpid(pack.pid, 0)
        pack.returncode = -signal.SIGQUIT  # reaped here, so that Popen does not wait again
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGQUIT, status)
        self.assertFalse(os.WCOREDUMP(status), "a core file of a process holding the secret key was written")
        self.assertEqual(os.listdir(cwd), [])

    def test_a_fifo_given_for_a_file_is_refused_without_waiting_for_a_writer(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        app = self.bundle("Hello", "1.0", "2")
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        site_feed = os.path.join(self.site, "appcast.xml")
        cases = [
            # (what names the FIFO, the command's arguments, the refusal)
            ("--key", ["publish", "--bundle", app, "--site", self.site, "--key", fifo],
             f"the key file {fifo} is not a regular file"),
            ("--notes", ["publish", "--bundle", app, "--site", self.site, "--key", self.key, "--notes", fifo],
             f"{fifo} is not a regular file"),
            ("the site's feed", ["renew", "--site", self.site, "--key", self.key], f"{site_feed} is not a regular file"),
            ("--public-key", ["bundle", "--link-runtime", "--out", os.path.join(self.tmp, "Fifo.app"), "--main-class",
                              "fixture.Main", "--jar", self.jar, "--feed-url", FEED_URL, "--launcher", TEST_LAUNCHER,
                              "--public-key", fifo], f"the key file {fifo} is not a regular file"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                if name == "the site's feed":
                    os.remove(site_feed)
                    os.mkfifo(site_feed)
                result = pack_raw(*arguments, timeout=30)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"tavrel-pack: {message}\n")

    def test_the_bundle_carries_the_public_key(self):
        app = self.bundle("Hello", "1.0", "1")
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        with open(self.key + ".pub") as f:
            self.assertEqual(plist["TavrelPublicKey"], f.read().strip())
        self.assertEqual(plist["TavrelFeedURL"], FEED_URL)

    def test_keys_that_cannot_serve_as_public_keys_are_refused(self):
        out = os.path.join(self.tmp, "Refused.app")
        base = ["bundle", "--link-runtime", "--out", out, "--main-class", "fixture.Main", "--jar", self.jar,
                "--feed-url", FEED_URL, "--launcher", TEST_LAUNCHER]
        with open(self.key) as f:
            secret = f.read().strip()
        large = os.path.join(self.tmp, "large.pub")
        with open(large, "w") as f:
            f.write("A" * 5000)
        cases = [
            (large, f"the key file {large} is too large to be one"),
            (self.key, f"the public key file {self.key} cannot be used: it holds a secret key, not a "
                       f"public key (give the .pub file)"),
            (self.jar, f"the public key file {self.jar} cannot be used: it is not one line of base64 of a "
                       f"32-byte public key"),
            (os.path.join(self.tmp, "absent.pub"),
             f"cannot open the key file {self.tmp}/absent.pub: No such file or directory"),
        ]
        for key, message in cases:
            with self.subTest(key=key):
                result = pack_raw(*base, "--public-key", key)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"tavrel-pack: {message}\n")
                self.assertNotIn(secret, result.stdout + result.stderr)
                self.assertFalse(os.path.exists(out))
        without_feed = pack_raw("bundle", "--link-runtime", "--out", out, "--main-class", "fixture.Main",
                                "--jar", self.jar, "--public-key", self.key + ".pub", "--launcher", TEST_LAUNCHER)
        self.assertEqual(without_feed.returncode, 2)
        self.assertEqual(without_feed.stderr,
                         "tavrel-pack: --public-key requires --feed-url (see tavrel-pack bundle --help)\n")

    def test_feed_urls_must_be_https_or_loopback(self):
        base = ["bundle", "--link-runtime", "--main-class", "fixture.Main", "--jar", self.jar,
                "--launcher", TEST_LAUNCHER, "--public-key", self.key + ".pub"]
        insecure = "tavrel-pack: warning: the feed URL {} is not https: what the bundle fetches from it can be read " \
                   "and held back on the way (signatures still stop altered updates)\n"
        cases = [
            # (feed URL, extra options, status, stderr)
            ("https://updates.example.org/appcast.xml", [], 0, ""),
            ("http://127.0.0.1:8080/appcast.xml", [], 0, ""),
            ("http://[::1]:8080/appcast.xml", [], 0, ""),
            ("http://localhost/appcast.xml", [], 0, ""),
            ("http://updates.example.org/appcast.xml", [], 1,
             "tavrel-pack: --feed-url http://updates.example.org/appcast.xml is neither https nor http to this "
             "machine (127.0.0.1, [::1], localhost); --allow-insecure-feed packs it anyway\n"),
            ("http://127.0.0.1.example.org/appcast.xml", [], 1,
             "tavrel-pack: --feed-url http://127.0.0.1.example.org/appcast.xml is neither https nor http to "
             "this machine (127.0.0.1, [::1], localhost); --allow-insecure-feed packs it anyway\n"),
            ("file:///srv/updates/appcast.xml", [], 1,
             "tavrel-pack: --feed-url file:///srv/updates/appcast.xml is neither https nor http to this "
             "machine (127.0.0.1, [::1], localhost); --allow-insecure-feed packs it anyway\n"),
            ("http://updates.example.org/appcast.xml", ["--allow-insecure-feed"], 0,
             insecure.format("http://updates.example.org/appcast.xml")),
            ("file:///srv/updates/appcast.xml", ["--allow-insecure-feed"], 0,
             insecure.format("file:///srv/updates/appcast.xml")),
        ]
        for index, (url, extra, status, stderr) in enumerate(cases):
            with self.subTest(url=url, extra=extra):
                out = os.path.join(self.tmp, f"Feed{index}.app")
                result = pack_raw(*base, "--out", out, "--feed-url", url, *extra)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, stderr)
                self.assertEqual(os.path.exists(out), status == 0)

    def test_a_feed_without_a_key_packs_with_a_warning(self):
        out = os.path.join(self.tmp, "Keyless.app")
        result = pack_raw("bundle", "--link-runtime", "--out", out, "--main-class", "fixture.Main", "--jar",
                          self.jar, "--feed-url", FEED_URL, "--launcher", TEST_LAUNCHER)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, NO_KEY_WARNING)
        with open(os.path.join(out, "Contents", "Info.plist"), "rb") as f:
            self.assertNotIn("TavrelPublicKey", plistlib.load(f))

    def test_publish_twice_keeps_earlier_items_and_refuses_older_versions(self):
        first = self.publish(self.bundle("Hello", "1.0", "1"))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stderr, "")
        self.assertRegex(first.stdout,
                         r"^Published Hello 1\.0 into .*/site:\n  Hello-1\.0\.1\.tar\.gz \(\d+ bytes\)\n"
                         r"  manifests/[0-9a-f]{64}\.txt \(\d+ bytes\); \d+ new contents \(\d+ bytes\) in blobs, "
                         r"0 new deltas \(0 bytes\) from 0 earlier versions in deltas\n"
                         rf"  appcast\.xml \(sequence {self.sequence()}, valid until \d{{4}}-\d\d-\d\dT\d\d:\d\d:\d\dZ; "
                         r"publish again "
                         r"or renew it before then\)\n  metadata\.properties\n"
                         r"After uploading .*/site, check the live site as installations will see it:\n"
                         r"  tavrel-pack verify --bundle .*/Hello\.app\n$")
        first_feed = self.feed()
        first_sequence = self.sequence()
        first_item = re.search(r"<item>.*?</item>", first_feed, re.S).group(0)
        with open(os.path.join(self.tmp, "notes.html"), "w") as f:
            f.write("<p>Faster &amp; smaller.</p>")
        second = self.publish(self.bundle("Hello", "1.1", "0"), "--notes", os.path.join(self.tmp, "notes.html"),
                              "--feed-valid-days", "7")
        self.assertEqual(second.returncode, 0, second.stderr)

        feed = self.feed()
        versions = re.findall(r"<tavrel:version>(.*?)</tavrel:version>", feed)
        self.assertEqual(versions, ["1.1.0", "1.0.1"])
        self.assertIn(first_item, feed, "the earlier item is kept as it was")
        second_sequence = self.sequence()
        self.assertGreater(second_sequence, first_sequence)
        self.assertIn("<tavrel:releaseNotes>&lt;p&gt;Faster &amp;amp; smaller.&lt;/p&gt;</tavrel:releaseNotes>", feed)
        self.assertIn('url="https://updates.example.org/hello/Hello-1.1.0.tar.gz"', feed)
        self.assertRegex(feed, r"\n<!-- tavrel-feed-signature: [A-Za-z0-9+/]{86}== -->\n$")
        with open(os.path.join(self.site, "metadata.properties")) as f:
            self.assertEqual(f.read(), "app.version=1.1\napp.revision=0\n")
        self.assertEqual(sorted(os.listdir(self.site)),
                         ["Hello-1.0.1.tar.gz", "Hello-1.1.0.tar.gz", "appcast.xml", "blobs", "deltas", "manifests",
                          "metadata.properties"])

        checked = self.check_site()
        self.assertEqual(checked.returncode, 0, checked.stdout)
        with open(self.key + ".pub") as f:
            public = f.read().strip()
        self.assertEqual(checked.stdout,
                         f"feed accepted: sequence {second_sequence}, signed by {public}\n"
                         "1.1.0 https://updates.example.org/hello/Hello-1.1.0.tar.gz: verified\n"
                         "1.0.1 https://updates.example.org/hello/Hello-1.0.1.tar.gz: verified\n")
        # An installation that has accepted the second feed refuses the first one, replayed.
        replay_site = os.path.join(self.tmp, "replay")
        os.mkdir(replay_site)
        with open(os.path.join(replay_site, "appcast.xml"), "w", encoding="utf-8") as f:
            f.write(first_feed)
        replayed = run([PUBLISHED_CHECK, replay_site, self.key + ".pub", IDENTIFIER, str(second_sequence)])
        self.assertEqual(replayed.stdout, "feed refused: The update feed is older than one this installation "
                                          f"has accepted (sequence {first_sequence} after {second_sequence}); it "
                                          "may be a replay.\n")

        before = site_state(self.site)
        for version, revision in (("1.0", "1"), ("1.0", "0"), ("1.1", "0")):
            with self.subTest(version=f"{version}.{revision}"):
                older = self.publish(self.bundle("Hello", version, revision))
                self.assertEqual(older.returncode, 1)
                newest = "1.1.0"
                self.assertEqual(older.stderr, f"tavrel-pack: version {version}.{revision} is not newer than "
                                               f"{newest}, already in {self.site}/appcast.xml\n")
                self.assertEqual(site_state(self.site), before)

    def test_publish_makes_a_site_folder_whose_parent_exists(self):
        bundle = self.bundle("Hello", "1.0", "1")
        os.rmdir(self.site)
        made = self.publish(bundle)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertLessEqual({"Hello-1.0.1.tar.gz", "appcast.xml", "metadata.properties"}, set(os.listdir(self.site)))
        deeper = os.path.join(self.tmp, "no-parent", "site")
        result = pack_raw("publish", "--bundle", bundle, "--site", deeper, "--key", self.key)
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"tavrel-pack: the site directory {deeper} does not exist, nor does its parent "
                             f"folder {os.path.dirname(deeper)}\n"))
        self.assertFalse(os.path.exists(os.path.dirname(deeper)))
        # A publish that fails in a folder it made leaves no folder behind.
        other = os.path.join(self.tmp, "other-site")
        refused = pack_raw("publish", "--bundle", bundle, "--site", other, "--key", os.path.join(self.tmp, "no.key"))
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertFalse(os.path.exists(other))

    def test_a_feed_published_afresh_is_not_taken_for_a_replay(self):
        # Installations remember the highest sequence they accepted; a publisher who lost the
        # site and publishes into an empty one must not be refused by all of them as a replay.
        started = int(time.time())
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        lost = self.sequence()
        self.assertGreaterEqual(lost, started)
        shutil.rmtree(self.site)
        os.mkdir(self.site)
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "2")).returncode, 0)
        checked = self.check_site(None, str(lost))
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_the_archive_holds_the_bundle_relative_to_its_folder(self):
        app = self.bundle("Hello World", "2.0", "3")
        result = self.publish(app)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('url="https://updates.example.org/hello/Hello%20World-2.0.3.tar.gz"', self.feed())
        with tarfile.open(os.path.join(self.site, "Hello World-2.0.3.tar.gz"), "r:gz") as archive:
            members = {member.name: member for member in archive.getmembers()}
        self.assertTrue(all(name == "Contents" or name.startswith("Contents/") for name in members), members)
        launcher = members["Contents/MacOS/hello-world"]
        self.assertTrue(launcher.isfile())
        self.assertEqual(launcher.mode & 0o777, 0o755)
        self.assertEqual(members["Contents/Info.plist"].mode & 0o777, 0o644)
        link = members["Contents/runtime/Contents/Home/lib/release-link"]
        self.assertTrue(link.issym())
        self.assertEqual(link.linkname, "../release")
        self.assertTrue(members["Contents/Resources"].isdir())
        with open(os.path.join(app, "Contents", "MacOS", "hello-world"), "rb") as f:
            expected = f.read()
        with tarfile.open(os.path.join(self.site, "Hello World-2.0.3.tar.gz"), "r:gz") as archive:
            self.assertEqual(archive.extractfile("Contents/MacOS/hello-world").read(), expected)

    def test_the_archive_gives_no_write_to_group_or_others_and_the_feed_its_unpacked_size(self):
        # Modes as they were reached every installation: a launcher folder any local user could
        # write into. The feed's unpacked size bounds the installations' extraction.
        app = self.bundle("Hello", "2.0", "3")
        for name, mode in (("Contents/MacOS", 0o777), ("Contents/Resources/hello.jar", 0o666),
                           ("Contents/Info.plist", 0o664)):
            os.chmod(os.path.join(app, name), mode)
        result = self.publish(app)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, f"tavrel-pack: warning: 3 files and folders of {app} are writable by group "
                                        "or others; the archive gives them without that permission\n")
        with tarfile.open(os.path.join(self.site, "Hello-2.0.3.tar.gz"), "r:gz") as archive:
            members = {member.name: member for member in archive.getmembers()}
        self.assertEqual({name: oct(m.mode) for name, m in members.items() if m.mode & 0o022 and not m.issym()}, {})
        self.assertEqual(members["Contents/MacOS"].mode & 0o777, 0o755)
        self.assertEqual(members["Contents/Resources/hello.jar"].mode & 0o777, 0o644)
        content = sum(m.size for m in members.values() if m.isfile())
        self.assertIn(f'tavrel:unpackedSize="{content}"', self.feed())
        self.assertEqual(content, sum(os.lstat(os.path.join(root, f)).st_size
                                      for root, _, files in os.walk(os.path.join(app, "Contents")) for f in files
                                      if os.path.isfile(os.path.join(root, f)) and not os.path.islink(os.path.join(root, f))))

    def test_names_outside_ascii_are_archived_as_they_are(self):
        app = self.bundle("Hello", "2.0", "4")
        resources = os.path.join(app, "Contents", "Resources")
        with open(os.path.join(resources, "café.txt"), "w") as f:
            f.write("crème\n")
        os.symlink("café.txt", os.path.join(resources, "naïve"))
        result = self.publish(app)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        with tarfile.open(os.path.join(self.site, "Hello-2.0.4.tar.gz"), "r:gz") as archive:
            self.assertEqual(archive.extractfile("Contents/Resources/café.txt").read(), "crème\n".encode())
            link = archive.getmember("Contents/Resources/naïve")
            self.assertTrue(link.issym())
            self.assertEqual(link.linkname, "café.txt")

    def test_links_that_installations_would_refuse_are_refused(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        before = site_state(self.site)
        outside = "outside the bundle; a published bundle must hold everything it uses (pack it without --link-runtime)"
        form = ("which installations refuse: a link's target is plain names after any leading ../ steps (no ./, "
                "no // or final /, no .. after a name)")
        cases = [
            # (link in Contents/Resources, its target, the refusal's end or None when it is published)
            ("dot", "./hello.jar", form),
            ("climb-after-name", "MacOS/../hello.jar", form),
            ("double-slash", "..//Info.plist", form),
            ("final-slash", "../MacOS/", form),
            ("bundle-folder", "../..", outside),
            ("above", "../../../x", outside),
            ("contents", "..", None),
            ("sibling", "../Info.plist", None),
        ]
        app = self.bundle("Hello", "1.0", "2")
        plist = os.path.join(app, "Contents", "Info.plist")
        for index, (name, target, refusal) in enumerate(cases):
            with self.subTest(target=target):
                with open(plist, "rb") as f:
                    values = plistlib.load(f)
                values["CFBundleVersion"] = f"1.0.{index + 2}"
                with open(plist, "wb") as f:
                    plistlib.dump(values, f)
                link = os.path.join(app, "Contents", "Resources", name)
                os.symlink(target, link)
                result = self.publish(app)
                if refusal:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stderr, f"tavrel-pack: {link} is a link to {target}, {refusal}\n")
                    self.assertEqual(site_state(self.site), before)
                    os.remove(link)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    before = site_state(self.site)

    def test_files_are_replaced_by_rename_and_a_refusal_leaves_the_site_alone(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        feed_path = os.path.join(self.site, "appcast.xml")
        metadata_path = os.path.join(self.site, "metadata.properties")
        old_feed = self.feed()
        # A reader that has the old files open goes on reading them whole.
        with open(feed_path, encoding="utf-8") as feed_reader, open(metadata_path) as metadata_reader:
            feed_inode = os.fstat(feed_reader.fileno()).st_ino
            metadata_inode = os.fstat(metadata_reader.fileno()).st_ino
            self.assertEqual(self.publish(self.bundle("Hello", "1.0", "2")).returncode, 0)
            self.assertEqual(feed_reader.read(), old_feed)
            self.assertEqual(metadata_reader.read(), "app.version=1.0\napp.revision=1\n")
        self.assertNotEqual(os.stat(feed_path).st_ino, feed_inode)
        self.assertNotEqual(os.stat(metadata_path).st_ino, metadata_inode)
        self.assertNotEqual(self.feed(), old_feed)
        self.assertEqual([n for n in os.listdir(self.site) if n.startswith(".")], [])

        # A bundle that cannot be archived is refused after the archive was begun: no trace.
        escaping = self.bundle("Hello", "1.0", "3")
        os.symlink("/etc/passwd", os.path.join(escaping, "Contents", "Resources", "passwd"))
        before = site_state(self.site)
        result = self.publish(escaping)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         f"tavrel-pack: {escaping}/Contents/Resources/passwd is a link to /etc/passwd, outside "
                         "the bundle; a published bundle must hold everything it uses (pack it without "
                         "--link-runtime)\n")
        self.assertEqual(site_state(self.site), before)

        # An archive of the same name that the feed does not name is never replaced.
        stray = os.path.join(self.site, "Hello-1.0.4.tar.gz")
        with open(stray, "w") as f:
            f.write("someone's file")
        result = self.publish(self.bundle("Hello", "1.0", "4"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"tavrel-pack: {stray} exists, but the feed does not name it (left by a "
                                        "publish that did not finish?); remove it and publish again\n")
        with open(stray) as f:
            self.assertEqual(f.read(), "someone's file")

    def test_a_site_file_that_is_not_a_regular_file_is_refused_before_anything_is_written(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        app = self.bundle("Hello", "1.0", "2")
        feed_path = os.path.join(self.site, "appcast.xml")
        metadata_path = os.path.join(self.site, "metadata.properties")
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere)

        def feed_link():
            os.rename(feed_path, os.path.join(elsewhere, "appcast.xml"))
            os.symlink(os.path.join(elsewhere, "appcast.xml"), feed_path)

        def metadata_folder():
            os.remove(metadata_path)
            os.mkdir(metadata_path)

        for name, change, path in (("feed link", feed_link, feed_path),
                                   ("metadata folder", metadata_folder, metadata_path)):
            with self.subTest(name):
                shutil.rmtree(self.site)
                os.mkdir(self.site)
                self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
                change()
                before = sorted(os.listdir(self.site))
                feed = open(feed_path, "rb").read()
                result = self.publish(app)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"tavrel-pack: {path} exists and is not a regular file; "
                                                "tavrel-pack writes only regular files\n")
                # No archive that the feed does not name, which would block the next publish.
                self.assertEqual(sorted(os.listdir(self.site)), before)
                self.assertEqual(open(feed_path, "rb").read(), feed)

    def test_a_stop_signal_while_the_archive_is_written_leaves_the_site_as_it_was(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        app = self.bundle("Hello", "1.0", "2")
        # Data that does not compress keeps the archive being written long after it appears.
        with open(os.path.join(app, "Contents", "Resources", "noise.bin"), "wb") as f:
            f.write(os.urandom(64 << 20))
        before = site_state(self.site)
        pack = subprocess.Popen([PACK, "publish", "--bundle", app, "--site", self.site, "--key", self.key],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(pack.kill)
        self.wait_for_the_archive_being_written(pack)
        pack.send_signal(signal.SIGTERM)
        out, err = pack.communicate(timeout=120)
        self.assertEqual(pack.returncode, -signal.SIGTERM, err)
        self.assertEqual(err, "tavrel-pack: stopped by signal 15 (Terminated)\n")
        self.assertEqual(out, "")
        self.assertEqual(site_state(self.site), before)
        again = self.publish(app)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.check_site().returncode, 0)

    def test_one_command_at_a_time_writes_into_a_site(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        app = self.bundle("Hello", "1.0", "2")
        new_key = self.generate_key("new.key")
        before = site_state(self.site)
        commands = [
            ("publish", ["publish", "--bundle", app, "--site", self.site, "--key", self.key]),
            ("renew", ["renew", "--site", self.site, "--key", self.key]),
            ("rotate-key", ["rotate-key", "--site", self.site, "--key", self.key, "--new-key", new_key]),
        ]
        # Another tavrel-pack holds the site, as each of these commands holds it while it runs.
        holder = os.open(self.site, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        for name, arguments in commands:
            with self.subTest(name):
                result = pack_raw(*arguments)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"tavrel-pack: another tavrel-pack is writing into {self.site} "
                                                "(publish, renew, rotate-key or prune); run this again once it has finished\n")
                self.assertEqual(site_state(self.site), before)
        fcntl.flock(holder, fcntl.LOCK_UN)
        self.assertEqual(self.publish(app).returncode, 0)
        self.assertEqual(re.findall(r"<tavrel:version>(.*?)</tavrel:version>", self.feed()), ["1.0.2", "1.0.1"])

    def test_publish_refuses_what_installations_could_not_use(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        before = site_state(self.site)
        other_key = self.generate_key("other.key")
        loose_key = os.path.join(self.tmp, "loose.key")
        shutil.copy(self.key, loose_key)
        os.chmod(loose_key, 0o644)
        notes = os.path.join(self.tmp, "bell.txt")
        with open(notes, "wb") as f:
            f.write(b"ring \x07 ring")
        plist = lambda app: os.path.join(app, "Contents", "Info.plist")
        cases = [
            ("other identifier", self.bundle("Hello", "2.0", "0", identifier="org.example.other"), [], None,
             f"the bundle's identifier org.example.other differs from {IDENTIFIER}, the one of {self.site}/appcast.xml"),
            ("another key", self.bundle("Hello", "2.0", "1"), [], other_key,
             f"{self.site}/appcast.xml cannot be extended with the key in {other_key}: The update feed is not "
             "signed by a key this installation trusts."),
            ("key readable by others", self.bundle("Hello", "2.0", "2"), [], loose_key,
             f"the secret key file {loose_key} has mode 0644, so others may have read it; a secret key file "
             "must be readable by its owner only (chmod 600 it if nobody else can have read it, else make a "
             "new key and rotate to it)"),
            ("bundle without a key", self.bundle("Hello", "2.0", "3", public_key=""), [], None,
             "the bundle carries no update key (TavrelPublicKey in {}), so it could never install the "
             "updates published after it; pack it with --public-key"),
            ("bundle with another key", self.bundle("Hello", "2.0", "4", public_key=other_key + ".pub"), [], None,
             "installations of this bundle could not verify the feed it would be published in (The update "
             "feed is not signed by a key this installation trusts.); pack it with --public-key of the key "
             f"that signs the feed, {self.key}.pub"),
            ("notes with a control character", self.bundle("Hello", "2.0", "5"), ["--notes", notes], None,
             f"the notes file {notes} is not UTF-8 text (control characters other than tab and line breaks "
             "cannot stand in a feed)"),
            ("no valid days", self.bundle("Hello", "2.0", "6"), ["--feed-valid-days", "0"], None,
             "--feed-valid-days must be from 1 to 3650"),
        ]
        for name, app, extra, key, message in cases:
            with self.subTest(name):
                result = self.publish(app, *extra, key=key)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"tavrel-pack: {message.format(plist(app))}\n")
                self.assertEqual(site_state(self.site), before)
                with open(self.key) as f:
                    self.assertNotIn(f.read().strip(), result.stdout + result.stderr)

    def test_publish_refuses_a_feed_url_that_installations_would_not_download_from(self):
        plist = lambda app: os.path.join(app, "Contents", "Info.plist")
        cases = [
            # (feed URL, refused)
            ("http://updates.example.org/hello/appcast.xml", True),
            ("file:///srv/updates/hello/appcast.xml", True),
            ("http://127.0.0.1:8080/hello/appcast.xml", False),
        ]
        for index, (url, refused) in enumerate(cases):
            with self.subTest(url=url):
                shutil.rmtree(self.site)
                os.mkdir(self.site)
                app = self.bundle("Hello", "1.0", str(index))
                with open(plist(app), "rb") as f:
                    values = plistlib.load(f)
                values["TavrelFeedURL"] = url
                with open(plist(app), "wb") as f:
                    plistlib.dump(values, f)
                result = self.publish(app)
                if refused:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stderr,
                                     f"tavrel-pack: the bundle's feed URL {url} is neither https nor http to this "
                                     "machine, and installations download updates from no other address, so none "
                                     "could install this version; pack it with an https --feed-url\n")
                    self.assertEqual(os.listdir(self.site), [])
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(f'url="http://127.0.0.1:8080/hello/Hello-1.0.{index}.tar.gz"', self.feed())

    def test_publish_refuses_a_launcher_that_installations_would_refuse(self):
        packed = self.bundle("Hello", "1.0", "1")
        plist = lambda app: os.path.join(app, "Contents", "Info.plist")

        def set_executable(app, name):
            with open(plist(app), "rb") as f:
                values = plistlib.load(f)
            values["CFBundleExecutable"] = name
            with open(plist(app), "wb") as f:
                plistlib.dump(values, f)

        def text_file(launcher):
            with open(launcher, "w") as f:
                f.write("#!/bin/sh\n")

        not_executable = "the bundle's launcher {} is not an executable file; installations would refuse this version"
        cases = [
            # (name, change to the bundle's launcher, message)
            ("not executable", lambda app, launcher: os.chmod(launcher, 0o644), not_executable),
            ("missing", lambda app, launcher: os.remove(launcher), not_executable),
            ("a link", lambda app, launcher: (os.rename(launcher, launcher + "-real"),
                                              os.symlink("hello-real", launcher)), not_executable),
            ("no configuration area", lambda app, launcher: text_file(launcher),
             "the bundle's launcher {} carries no launch configuration that installations can read (not an ELF "
             "file); pack the bundle again"),
            ("named outside MacOS", lambda app, launcher: set_executable(app, "../hello"),
             "the bundle names no launcher (CFBundleExecutable in " + plist("{app}") + ")"),
        ]
        for index, (name, change, message) in enumerate(cases):
            with self.subTest(name):
                app = os.path.join(self.tmp, f"case{index}", "Hello.app")
                shutil.copytree(packed, app, symlinks=True)
                launcher = os.path.join(app, "Contents", "MacOS", "hello")
                change(app, launcher)
                result = self.publish(app)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, "tavrel-pack: " + message.format(launcher, app=app) + "\n")
                self.assertEqual(os.listdir(self.site), [])
        self.assertEqual(self.publish(packed).returncode, 0)

    def test_publish_refuses_a_version_that_the_feed_or_a_file_name_cannot_hold(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        before = site_state(self.site)
        app = self.bundle("Hello", "2.0", "0")
        plist = os.path.join(app, "Contents", "Info.plist")
        for version in (" 2.0.1", "2.0.1 ", "2.0.1\n", "2.0/x.1", "2.0\x01.1"):
            with self.subTest(version=version):
                with open(plist, "rb") as f:
                    values = plistlib.load(f)
                values["CFBundleVersion"] = version
                with open(plist, "wb") as f:
                    plistlib.dump(values, f, fmt=plistlib.FMT_BINARY)  # XML cannot hold every control character
                result = self.publish(app)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr, f"tavrel-pack: the CFBundleVersion in {plist} holds a / or a control "
                                                "character, or begins or ends with a blank, which a version in the "
                                                "feed and its archive's file name cannot hold\n")
                self.assertEqual(site_state(self.site), before)

    def test_rotation_hands_installations_over_to_the_new_key(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        sequences = [self.sequence()]
        new_key = self.generate_key("new.key")
        rotated = pack_raw("rotate-key", "--site", self.site, "--key", self.key, "--new-key", new_key)
        self.assertEqual(rotated.returncode, 0, rotated.stderr)
        sequences.append(self.sequence())
        self.assertRegex(rotated.stdout,
                         rf"^{re.escape(self.site)}/appcast\.xml now hands over from the key in {re.escape(self.key)} "
                         rf"to the key in {re.escape(new_key)} \(sequence {sequences[-1]}, valid until [0-9TZ:-]+\)\.\n"
                         rf"From now on publish with --key {re.escape(new_key)} and pack bundles with "
                         rf"--public-key {re.escape(new_key)}\.pub\.\n$")
        self.assertEqual(len(re.findall("<tavrel:keyRotation ", self.feed())), 1)

        # The old key no longer publishes; the new one does, for bundles with either key.
        refused = self.publish(self.bundle("Hello", "1.1", "0"))
        self.assertEqual(refused.stderr, f"tavrel-pack: {self.site}/appcast.xml has been rotated to a later key "
                                         f"than the one in {self.key}; sign with the key it was rotated to\n")
        published = self.publish(self.bundle("Hello", "1.1", "0", public_key=new_key + ".pub"), key=new_key)
        self.assertEqual(published.returncode, 0, published.stderr)
        sequences.append(self.sequence())

        newest_key = self.generate_key("newest.key")
        self.assertEqual(pack_raw("rotate-key", "--site", self.site, "--key", new_key,
                                  "--new-key", newest_key).returncode, 0)
        self.assertEqual(len(re.findall("<tavrel:keyRotation ", self.feed())), 2)
        sequences.append(self.sequence())
        self.assertEqual(sorted(set(sequences)), sequences, "every publish and rotation grows the sequence")
        last = sequences[-1]
        with open(newest_key + ".pub") as f:
            newest_public = f.read().strip()
        # Installations that trust the first, the middle or the last key all accept the feed
        # and its archives, which the newest key signs.
        for trusted in (self.key, new_key, newest_key):
            with self.subTest(trusted=os.path.basename(trusted)):
                checked = self.check_site(trusted)
                self.assertEqual(checked.returncode, 0, checked.stdout)
                self.assertEqual(checked.stdout.splitlines()[0],
                                 f"feed accepted: sequence {last}, signed by {newest_public}")
        # ...but no installation accepts it once it has seen a later one.
        self.assertEqual(self.check_site(newest_key, str(last + 1)).stdout,
                         "feed refused: The update feed is older than one this installation has accepted "
                         f"(sequence {last} after {last + 1}); it may be a replay.\n")

        same = pack_raw("rotate-key", "--site", self.site, "--key", newest_key, "--new-key", newest_key)
        self.assertEqual(same.stderr, f"tavrel-pack: {newest_key} holds the feed's current key\n")
        empty_site = os.path.join(self.tmp, "empty")
        os.mkdir(empty_site)
        nothing = pack_raw("rotate-key", "--site", empty_site, "--key", self.key, "--new-key", new_key)
        self.assertEqual(nothing.stderr,
                         f"tavrel-pack: there is no appcast.xml in {empty_site} to rotate; a first publish needs "
                         "no rotation (pack the bundle with --public-key of the key you mean to use)\n")

    def test_rotation_signs_the_archives_again_and_says_which_it_cannot(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "2")).returncode, 0)
        missing = os.path.join(self.site, "Hello-1.0.1.tar.gz")
        os.remove(missing)
        new_key = self.generate_key("new.key")
        rotated = pack_raw("rotate-key", "--site", self.site, "--key", self.key, "--new-key", new_key)
        self.assertEqual(rotated.returncode, 0, rotated.stderr)
        self.assertEqual(rotated.stderr, f"tavrel-pack: warning: {missing} is not in {self.site}; version 1.0.1 "
                                         "keeps its old signature, which installations will refuse from now on\n")
        checked = self.check_site()
        self.assertEqual(checked.stdout.splitlines()[1:],
                         ["1.0.2 https://updates.example.org/hello/Hello-1.0.2.tar.gz: verified",
                          f"1.0.1 https://updates.example.org/hello/Hello-1.0.1.tar.gz: The downloaded update "
                          f"{missing} cannot be read: No such file or directory."])

    def test_renewal_moves_the_expiry_and_keeps_everything_else(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1"), "--feed-valid-days", "1").returncode, 0)
        before = self.feed()
        sequence = self.sequence()
        expires = re.search(r"<tavrel:expires>(.*?)</tavrel:expires>", before).group(1)
        renewed = pack_raw("renew", "--site", self.site, "--key", self.key, "--feed-valid-days", "60")
        self.assertEqual(renewed.returncode, 0, renewed.stderr)
        after = self.feed()
        self.assertGreater(self.sequence(), sequence)
        renewed_expiry = re.search(r"<tavrel:expires>(.*?)</tavrel:expires>", after).group(1)
        self.assertGreater(renewed_expiry, expires)
        self.assertEqual(renewed.stdout, f"{self.site}/appcast.xml is renewed (sequence {self.sequence()}, valid "
                                         f"until {renewed_expiry}).\n")
        item = lambda feed: re.search(r"<item>.*?</item>", feed, re.S).group(0)
        self.assertEqual(item(after), item(before))
        checked = self.check_site(None, str(sequence))
        self.assertEqual(checked.returncode, 0, checked.stdout)

        other_key = self.generate_key("other.key")
        refused = pack_raw("renew", "--site", self.site, "--key", other_key)
        self.assertEqual(refused.stderr, f"tavrel-pack: {self.site}/appcast.xml cannot be extended with the key in "
                                         f"{other_key}: The update feed is not signed by a key this installation "
                                         "trusts.\n")
        self.assertEqual(self.feed(), after)
        empty_site = os.path.join(self.tmp, "empty")
        os.mkdir(empty_site)
        nothing = pack_raw("renew", "--site", empty_site, "--key", self.key)
        self.assertEqual(nothing.stderr, f"tavrel-pack: there is no appcast.xml in {empty_site} to renew\n")

    def test_markdown_notes_are_published_as_html(self):
        notes = os.path.join(self.tmp, "notes.md")
        with open(notes, "w") as f:
            f.write("# What's new\n\n- **Faster** start\n- See [the changelog](https://example.com/c)\n")
        published = self.publish(self.bundle("Hello", "1.0", "1"), "--notes", notes)
        self.assertEqual(published.returncode, 0, published.stderr)
        notes_element = re.search(r"<tavrel:releaseNotes>(.*?)</tavrel:releaseNotes>", self.feed(), re.S).group(1)
        self.assertEqual(notes_element,
                         "&lt;h1&gt;What's new&lt;/h1&gt;\n&lt;ul&gt;\n&lt;li&gt;&lt;b&gt;Faster&lt;/b&gt; start&lt;/li&gt;\n"
                         "&lt;li&gt;See &lt;a href=\"https://example.com/c\"&gt;the changelog&lt;/a&gt;&lt;/li&gt;\n"
                         "&lt;/ul&gt;")

    def test_marks_of_an_item_and_the_rollout_command_re_sign_the_feed(self):
        published = self.publish(self.bundle("Hello", "1.0", "1"), "--channel", "beta", "--rollout-days", "10")
        self.assertEqual(published.returncode, 0, published.stderr)
        self.assertIn("  in channel beta: only installations that opted into it see it\n", published.stdout)
        self.assertIn("  as a staged rollout over 10 days (tavrel-pack rollout --pause, --resume, --complete)\n",
                      published.stdout)
        feed = self.feed()
        self.assertIn("<tavrel:channel>beta</tavrel:channel>", feed)
        start = re.search(r'<tavrel:rollout start="([^"]+)" days="10" />', feed).group(1)
        self.assertRegex(feed, r"<tavrel:signed>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</tavrel:signed>")

        def rollout(*arguments):
            sequence = self.sequence()
            result = pack_raw("rollout", "--site", self.site, "--key", self.key, "--version", "1.0.1", *arguments)
            if result.returncode == 0:
                # Signed again, with a later sequence: installations accept it and follow.
                self.assertGreater(self.sequence(), sequence)
                checked = self.check_site(None, str(sequence))
                self.assertEqual(checked.returncode, 0, checked.stdout)
            return result

        paused = rollout("--pause")
        self.assertEqual(paused.returncode, 0, paused.stderr)
        self.assertTrue(paused.stdout.startswith("The rollout of version 1.0.1 is paused; "), paused.stdout)
        pause_time = re.search(r'<tavrel:rollout start="([^"]+)" days="10" paused="([^"]+)" />', self.feed())
        self.assertEqual(pause_time.group(1), start)
        self.assertEqual(rollout("--pause").stderr, "tavrel-pack: the rollout of version 1.0.1 is paused already\n")
        resumed = rollout("--resume")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        moved = re.search(r'<tavrel:rollout start="([^"]+)" days="10" />', self.feed()).group(1)
        self.assertGreaterEqual(moved, start)  # on by the pause's length (here under a minute)
        self.assertEqual(rollout("--resume").stderr, "tavrel-pack: the rollout of version 1.0.1 is not paused\n")
        completed = rollout("--complete")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertNotIn("<tavrel:rollout", self.feed())
        self.assertIn("<tavrel:channel>beta</tavrel:channel>", self.feed())
        self.assertEqual(rollout("--pause").stderr, "tavrel-pack: version 1.0.1 has no staged rollout (it reaches "
                                                    "every installation already)\n")
        other = pack_raw("rollout", "--site", self.site, "--key", self.key, "--version", "9.9", "--complete")
        self.assertEqual(other.stderr, "tavrel-pack: the feed has no item of version 9.9\n")

        # A critical update takes no rollout; a channel name is checked.
        critical = self.publish(self.bundle("Hello", "1.1", "1"), "--critical", "--rollout-days", "5")
        self.assertEqual(critical.returncode, 0, critical.stderr)
        newest = re.search(r"<item>.*?</item>", self.feed(), re.S).group(0)
        self.assertIn("<tavrel:critical />", newest)
        self.assertNotIn("<tavrel:rollout", newest)
        refused = self.publish(self.bundle("Hello", "1.2", "1"), "--channel", "Beta!")
        self.assertEqual(refused.stderr, "tavrel-pack: --channel Beta! is not a channel name (1 to 64 of a-z, "
                                         "0-9, '.', '_' and '-', starting with a letter or digit)\n")

    def test_published_archives_are_checked_against_tampering(self):
        self.assertEqual(self.publish(self.bundle("Hello", "1.0", "1")).returncode, 0)
        archive = os.path.join(self.site, "Hello-1.0.1.tar.gz")
        with open(archive, "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 1]))
        checked = self.check_site()
        self.assertEqual(checked.returncode, 1)
        self.assertEqual(checked.stdout.splitlines()[1],
                         "1.0.1 https://updates.example.org/hello/Hello-1.0.1.tar.gz: The downloaded update's "
                         "SHA-256 digest differs from the feed's.")


if __name__ == "__main__":
    unittest.main()
