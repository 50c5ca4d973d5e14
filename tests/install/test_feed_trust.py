"""End-to-end tests of the feed checks that stand before an install, against a real bundle and a
loopback server: an installation of 1.0 that never saw 1.1 follows the publisher's key rotation
to install 1.2 and trusts the new key from then on; feeds that installation must refuse (signed
by the old key alone, also from a copy carrying the old key put back, expired, replayed from an
earlier publish) are one log line each, nothing is downloaded and the application starts. A
copy packed with a key of its own, installed in place of one that trusted another, is a trust
root of its own and installs its publisher's update."""

import base64
import os
import re
import shutil
import unittest

import tavrel_test
from install_support import (FEED, IDENTIFIER, SiteServer, publish_next_version, release, remove_release,
                             set_version, sign)
from test_install import INSTALLED, Install

SIGNATURE_LINE = "<!-- tavrel-feed-signature: "
LOG = "[quenmar.tavrel:updater] "
REFUSED = "The update feed was refused: "


def tearDownModule():
    remove_release()


def signed(body, key):
    return body + f"{SIGNATURE_LINE}{sign(key, body.encode())} -->\n"


def unsigned_body(feed):
    return feed[:feed.rindex(SIGNATURE_LINE)]


def sequence_of(feed):
    return int(re.search(r"<tavrel:sequence>(\d+)</tavrel:sequence>", feed).group(1))


class RotatedSite:
    """1.1 published with the bundle's key A, the site rotated to a key B, 1.2 published with B;
    the feed after each step is kept."""

    def __init__(self, root, base):
        self.site = os.path.join(root, "site")
        os.mkdir(self.site)
        self.key_a = base.key
        self.key_b = os.path.join(root, "b.key")
        tavrel_test.pack("generate-key", "--out", self.key_b)
        self.feeds = {}
        for version, key, step in [("1.1", self.key_a, "1.1"), (None, None, "rotated"),
                                   ("1.2", self.key_b, "1.2")]:
            if version is None:
                tavrel_test.pack("rotate-key", "--site", self.site, "--key", self.key_a,
                                 "--new-key", self.key_b)
            else:
                bundle = os.path.join(root, version, "App.app")
                shutil.copytree(base.old, bundle, symlinks=True)
                set_version(bundle, version)
                tavrel_test.pack("publish", "--bundle", bundle, "--site", self.site, "--key", key)
            with open(os.path.join(self.site, "appcast.xml")) as f:
                self.feeds[step] = f.read()


class FeedTrust(Install):
    def setUp(self):
        super().setUp()
        root = os.path.join(self.tmp, "publisher")
        os.mkdir(root)
        self.rotated = RotatedSite(root, self.release)
        self.record = os.path.join(self.tmp, "state", "tavrel", "org.example.installfixture", "trust")

    def serve_feed(self, feed):
        """Serves the rotated site with `feed` in place of its appcast.xml."""
        site = os.path.join(self.tmp, f"served-{len(os.listdir(self.tmp))}")
        shutil.copytree(self.rotated.site, site)
        with open(os.path.join(site, "appcast.xml"), "w") as f:
            f.write(feed)
        if self.server is not None:
            self.server.__exit__(None, None, None)
        return self.serve(site)

    def read_record(self):
        with open(self.record) as f:
            return f.read()

    def public_key(self, key):
        with open(key + ".pub") as f:
            return f.read().strip()

    def test_a_rotated_key_is_followed_and_feeds_it_replaced_are_refused(self):
        feeds = self.rotated.feeds
        newest = sequence_of(feeds["1.2"])
        self.assertLess(sequence_of(feeds["rotated"]), newest)

        # An installation of 1.0 that never saw 1.1 follows the chain from A to B.
        self.assertFalse(os.path.exists(self.record))
        self.serve_feed(feeds["1.2"])
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assertIn("App 1.2 is installed; the application restarts with it.", err)
        self.assert_version_starts("1.2", out)
        self.assertEqual(self.read_record(), f"key={self.public_key(self.rotated.key_b)}\n"
                                             f"sequence={newest}\n")
        accepted = self.read_record()
        # Where that trust came from: seeded from the bundle's key A, which the rotation retired.
        public_a = self.public_key(self.rotated.key_a)
        with open(self.record + "-history") as f:
            self.assertEqual(f.read(), f"current={self.public_key(self.rotated.key_b)}\n"
                                       f"origin={public_a}\nretired={public_a}\n")

        # Feeds that this installation, which trusts B and sequence `newest`, must refuse. Each
        # would offer a version newer than 1.0 if it were taken.
        body = unsigned_body(feeds["1.2"])
        without_rotation = re.sub(r"\s*<tavrel:keyRotation [^>]*/>", "", body)
        self.assertNotEqual(without_rotation, body)
        by_a_alone = signed(without_rotation.replace(f"<tavrel:sequence>{newest}<",
                                                     f"<tavrel:sequence>{newest + 1}<", 1), self.rotated.key_a)
        expired = signed(re.sub(r"<tavrel:expires>[^<]+<", "<tavrel:expires>2020-01-01T00:00:00Z<", body, count=1),
                         self.rotated.key_b)
        # A rotation to a key of an attacker's own, which the trusted key did not sign.
        key_c = os.path.join(self.tmp, "c.key")
        tavrel_test.pack("generate-key", "--out", key_c)
        public_c = self.public_key(key_c)
        rotation = re.search(r"<tavrel:keyRotation [^>]*/>", body).group(0)
        forged = rotation + (f'\n<tavrel:keyRotation publicKey="{public_c}" '
                             f'signature="{sign(key_c, base64.b64decode(public_c))}"/>')
        forged_rotation = signed(body.replace(rotation, forged, 1).replace(
            f"<tavrel:sequence>{newest}<", f"<tavrel:sequence>{newest + 1}<", 1), key_c)
        not_trusted = REFUSED + "The update feed is not signed by a key this installation trusts."
        cases = [
            ("signed by the old key alone", by_a_alone, not_trusted),
            ("a chain that ends at the old key", feeds["1.1"], not_trusted),
            ("a rotation the trusted key did not sign", forged_rotation,
             REFUSED + "key rotation 2 of the update feed is not signed by a key this installation trusts."),
            ("expired", expired,
             REFUSED + "The update feed expired at 2020-01-01T00:00:00Z; its publisher has not renewed it."),
            ("a replay of the rotation's feed", feeds["rotated"],
             REFUSED + "The update feed is older than one this installation has accepted "
             f"(sequence {sequence_of(feeds['rotated'])} after {newest}); it may be a replay."),
        ]
        # Each row runs a copy of 1.0, which carries A, put back in place of 1.2: a key the
        # record retired, so the record, not the copy's key, judges the feed.
        for name, feed, failure in cases:
            with self.subTest(name):
                with open(self.record, "w") as f:  # each row starts from what the install accepted
                    f.write(accepted)
                shutil.rmtree(self.bundle)
                shutil.copytree(self.release.old, self.bundle, symlinks=True)
                server = self.serve_feed(feed)
                status, out, err = self.forced_install()
                self.assertEqual(status, 0, err)
                self.assert_version_starts("1.0.1", out)
                log = [line[len(LOG):] for line in err.splitlines() if line.startswith(LOG)]
                self.assertEqual([line for line in log if "refused" in line or "failed" in line], [failure], err)
                self.assertIn(f"The update check failed.\n{failure}\n", err)  # what the user is told
                # The launcher's probe of the version, then the feed; no archive.
                self.assertEqual([path for path, _ in server.requests], ["/site/metadata.properties", FEED])
                self.assertEqual(self.read_record(), accepted)


class Reinstall(Install):
    def test_a_copy_packed_with_an_unrelated_key_installs_its_own_publishers_update(self):
        # 1.0 with the release's key installs 1.0.2 from that key's feed: the record trusts it.
        self.serve()
        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assertIn(INSTALLED, err)
        state = os.path.join(self.tmp, "state", "tavrel", IDENTIFIER)
        with open(os.path.join(state, "trust")) as f:
            self.assertIn(f"key={open(self.release.key + '.pub').read().strip()}\n", f.read())
        # What the replaced copy remembered: 1.0.2 failed to start there, a version skipped.
        for name, text in [("failed-version", "version=1.0.2\n"), ("skipped-version", "version=1.0.2\n")]:
            with open(os.path.join(state, name), "w") as f:
                f.write(text)

        # The user's reinstall: a fresh 1.0 packed with an unrelated key C, whose publisher
        # publishes 1.0.2 with C.
        publisher = os.path.join(self.tmp, "publisher-c")
        os.mkdir(publisher)
        key_c = os.path.join(publisher, "c.key")
        tavrel_test.pack("generate-key", "--out", key_c)
        fresh = os.path.join(publisher, "old", "App.app")
        os.mkdir(os.path.dirname(fresh))
        tavrel_test.pack("bundle", "--out", fresh, "--name", "App", "--identifier", IDENTIFIER,
                         "--version", "1.0", "--revision", "1", "--main-class", "installfixture.Main",
                         "--jar", os.path.join(self.release.root, "fixture.jar"), "--modules", "java.base",
                         "--feed-url", f"http://127.0.0.1:{self.release.port}{FEED}",
                         "--public-key", key_c + ".pub")
        _, site_c, _ = publish_next_version(publisher, fresh, key_c)
        shutil.rmtree(self.bundle)
        shutil.copytree(fresh, self.bundle, symlinks=True)
        self.server.__exit__(None, None, None)
        self.serve(site_c)

        status, out, err = self.forced_install()
        self.assertEqual(status, 0, err)
        self.assertIn(LOG + "This copy of the application carries an update key that its trust record has "
                      "never held, so it was installed afresh: update trust starts again from its key.\n", err)
        self.assertNotIn("The update check failed", err)
        self.assertNotIn("failed to start when it was installed last time", err)
        self.assertIn(INSTALLED, err)
        self.assert_version_starts("1.0.2", out)
        public_c = open(key_c + ".pub").read().strip()
        with open(os.path.join(state, "trust")) as f:
            self.assertIn(f"key={public_c}\n", f.read())
        with open(os.path.join(state, "trust-history")) as f:
            self.assertEqual(f.read(), f"current={public_c}\norigin={public_c}\n")
        self.assertEqual(sorted(os.listdir(state)), ["trust", "trust-history"])


if __name__ == "__main__":
    unittest.main()
