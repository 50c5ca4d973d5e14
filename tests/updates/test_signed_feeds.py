"""End-to-end tests of the feed check in a bundle that carries an update key: a feed that
tavrel-pack published is accepted and recorded in the user's state folder; a tampered or
unsigned feed is one log line, offers nothing and downloads nothing more."""

import os
import subprocess
import tempfile
import unittest

import tavrel_test
import test_running_updater
from test_running_updater import fixture_jar
from update_server import (LineReader, Response, UpdateServer, dummy_jar, log_lines, pack_bundle, start,
                           updater_env)

APPCAST = "/updates/appcast.xml"
IDENTIFIER = "org.example.probe"
LOADED = "Finished loading appcast."
SCHEDULED = "Will schedule update check after delay 24:00:00"


def tearDownModule():
    test_running_updater.tearDownModule()


class SignedFeeds(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.server = UpdateServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.key = os.path.join(self.tmp, "update.key")
        tavrel_test.pack("generate-key", "--out", self.key)
        self.site = os.path.join(self.tmp, "site")
        os.mkdir(self.site)

    def pack(self, directory, *, launcher=None, jar=None):
        os.makedirs(directory, exist_ok=True)
        return pack_bundle(directory, launcher=launcher, jar=jar or fixture_jar(),
                           feed_url=self.server.url(APPCAST),
                           extra=["--identifier", IDENTIFIER, "--public-key", self.key + ".pub"])

    def published_feed(self):
        """The feed of this very version (2.1.7), as publish writes it: up to date, so that the
        check offers nothing and shows no interface."""
        launcher = self.pack(os.path.join(self.tmp, "published"), launcher=tavrel_test.TEST_LAUNCHER,
                             jar=dummy_jar(self.tmp))
        bundle = os.path.dirname(os.path.dirname(os.path.dirname(launcher)))
        home = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
        os.remove(home)
        os.makedirs(home)
        tavrel_test.pack("publish", "--bundle", bundle, "--site", self.site, "--key", self.key)
        with open(os.path.join(self.site, "appcast.xml"), "rb") as f:
            return f.read()

    def check_once(self, launcher, state):
        """Starts the bundle, waits for its automatic check to end, and returns its log. Each run
        has a control folder of its own: a "stop" file left by an earlier run would end the
        application at once, and the process with it, before its check could end."""
        control = tempfile.mkdtemp(dir=self.tmp)
        process = start(launcher, updater_env(XDG_STATE_HOME=state), ["wait", control])
        reader = LineReader(process.stderr)
        try:
            if not reader.wait_for(lambda text: SCHEDULED in text, timeout=60):
                self.fail(f"the check did not end; standard error so far:\n{reader.text()}")
        finally:
            with open(os.path.join(control, "stop"), "w"):
                pass
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            reader.join(timeout=10)
            process.stdout.close()
            process.stderr.close()
        return reader.text()

    def test_only_a_feed_signed_by_the_bundles_key_is_accepted(self):
        published = self.published_feed()
        tampered = published.replace(b"<title>Version 2.1</title>", b"<title>Version 2.2</title>", 1)
        self.assertNotEqual(tampered, published)
        unsigned = published[:published.rindex(b"<!--")]
        launcher = self.pack(os.path.join(self.tmp, "installed"))
        refused = "The automatic update check failed: The update feed was refused: "
        cases = [
            ("published", published, None),
            ("tampered", tampered, refused + "The update feed is not signed by a key this installation trusts."),
            ("unsigned", unsigned, refused + "The update feed carries no signature line."),
        ]
        for name, feed, failure in cases:
            with self.subTest(name):
                self.server.requests.clear()
                self.server.routes[APPCAST] = Response(200, feed, content_type="application/rss+xml")
                state = tempfile.mkdtemp(dir=self.tmp)
                stderr = self.check_once(launcher, state)
                record = os.path.join(state, "tavrel", IDENTIFIER, "trust")
                failures = [line for line in log_lines(stderr) if "update check failed" in line]
                self.assertEqual(self.server.paths(), [APPCAST], "nothing but the feed is fetched")
                if failure is None:
                    self.assertIn(LOADED, log_lines(stderr), stderr)
                    self.assertEqual(failures, [])
                    with open(record) as f:
                        self.assertRegex(f.read(), r"^key=[A-Za-z0-9+/]{43}=\nsequence=\d+\n$")
                else:
                    self.assertNotIn(LOADED, log_lines(stderr), stderr)
                    self.assertEqual(failures, [failure])
                    self.assertFalse(os.path.exists(record))


if __name__ == "__main__":
    unittest.main()
