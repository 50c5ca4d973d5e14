"""tavrel-pack verify against a live site served on this machine: a clean site gives only "ok"
lines, and each fault a publisher makes gives its own line: a mistyped feed URL, an expired or
nearly expired feed, metadata.properties ahead of the feed, a missing archive, an archive of
another length. Lines that name an HTTP status name the URL."""

import os
import re
import shutil
import unittest

import tavrel_test
from install_support import FEED, SiteServer, release, remove_release, sign


def tearDownModule():
    remove_release()


class Verify(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.release = release()
        self.site = os.path.join(self.tmp, "site")
        shutil.copytree(self.release.site, self.site)
        self.server = SiteServer(self.site, self.release.port)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.url = f"http://127.0.0.1:{self.release.port}"

    def verify(self, *arguments):
        result = tavrel_test.run([tavrel_test.PACK, "verify", *arguments], timeout=120)
        return result.returncode, result.stdout.splitlines(), result.stderr

    def faults(self, lines):
        return [line for line in lines if not line.startswith("ok: ")]

    def resign(self, change):
        path = os.path.join(self.site, "appcast.xml")
        with open(path) as f:
            feed = f.read()
        body = change(feed[:feed.rindex("<!-- tavrel-feed-signature: ")])
        with open(path, "w") as f:
            f.write(body + f"<!-- tavrel-feed-signature: {sign(self.release.key, body.encode())} -->\n")

    def test_a_clean_site_gives_only_ok_lines(self):
        for arguments in (["--bundle", self.release.old],
                          ["--feed-url", self.url + FEED, "--public-key", self.release.key + ".pub"],
                          ["--bundle", self.release.old, "--download"]):
            with self.subTest(arguments=arguments[-1]):
                status, lines, err = self.verify(*arguments)
                self.assertEqual(status, 0, "\n".join(lines) + err)
                self.assertEqual(self.faults(lines), [])
                self.assertEqual(lines[0], f"ok: the feed {self.url}{FEED} was reached "
                                           f"({os.path.getsize(os.path.join(self.site, 'appcast.xml'))} bytes)")
                self.assertIn(f"ok: {self.url}/site/metadata.properties announces 1.0.2, the feed's newest item",
                              lines)
                size = os.path.getsize(self.release.archive)
                self.assertIn(f"ok: version 1.0.2: {self.url}/site/App-1.0.2.tar.gz serves its {size} bytes", lines)
        self.assertIn("ok: version 1.0.2: the archive verifies (length, SHA-256, signature)", lines)

    def test_each_fault_gives_its_line(self):
        typo = self.url + "/notespadd/appcast.xml"
        status, lines, err = self.verify("--feed-url", typo, "--public-key", self.release.key + ".pub")
        self.assertEqual(status, 1)
        self.assertEqual(lines, [f"error: the feed {typo} answered with HTTP status 404"])
        self.assertEqual(err, "tavrel-pack: the site has errors (the lines above say which)\n")

        self.resign(lambda body: re.sub(r"<tavrel:expires>[^<]*", "<tavrel:expires>2020-01-01T00:00:00Z", body))
        status, lines, _ = self.verify("--bundle", self.release.old)
        self.assertEqual(status, 1)
        self.assertEqual(self.faults(lines), ["error: the feed expired at 2020-01-01T00:00:00Z; installations "
                                              "refuse it until it is signed again (tavrel-pack renew)"])

        renewed = tavrel_test.run([tavrel_test.PACK, "renew", "--site", self.site, "--key", self.release.key,
                                   "--feed-valid-days", "3"], timeout=60)
        self.assertEqual(renewed.returncode, 0, renewed.stderr)
        status, lines, _ = self.verify("--bundle", self.release.old)
        self.assertEqual(status, 0)
        self.assertEqual(len(self.faults(lines)), 1, lines)
        self.assertRegex(self.faults(lines)[0], r"^warning: the feed expires at \S+, in [23] days; renew it before "
                                                r"then \(tavrel-pack renew\)$")

        with open(os.path.join(self.site, "metadata.properties"), "w") as f:
            f.write("app.version=1.0\napp.revision=3\n")
        os.remove(os.path.join(self.site, "App-1.0.2.tar.gz"))
        status, lines, _ = self.verify("--bundle", self.release.old)
        self.assertEqual(status, 1)
        faults = self.faults(lines)
        self.assertIn(f"error: {self.url}/site/metadata.properties announces 1.0.3, but the feed's newest item is "
                      "1.0.2: installations in aggressive-update mode would ask before every start for an update "
                      "the feed does not offer; upload the feed that goes with it", faults)
        self.assertIn(f"error: version 1.0.2: {self.url}/site/App-1.0.2.tar.gz answered with HTTP status 404",
                      faults)

    def test_an_archive_of_another_length_is_named(self):
        size = os.path.getsize(self.release.archive)
        with open(os.path.join(self.site, "App-1.0.2.tar.gz"), "ab") as f:
            f.write(b"more")
        status, lines, _ = self.verify("--bundle", self.release.old)
        self.assertEqual(status, 1)
        faults = self.faults(lines)
        self.assertEqual(len(faults), 1, lines)
        self.assertTrue(faults[0].startswith(f"error: version 1.0.2: {self.url}/site/App-1.0.2.tar.gz "), faults)
        os.truncate(os.path.join(self.site, "App-1.0.2.tar.gz"), size - 10)
        status, lines, _ = self.verify("--bundle", self.release.old)
        self.assertEqual(status, 1)
        self.assertEqual(len(self.faults(lines)), 1, lines)


if __name__ == "__main__":
    unittest.main()
