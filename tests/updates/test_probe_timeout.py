"""End-to-end test of the probe against a server that accepts the connection and never
answers: the download gives up after its 30-second idle timeout, the probe logs the error and
the launch goes on. The product has no shorter timeout to ask for, so this test takes about
half a minute."""

import json
import unittest

import tavrel_test
from update_server import SilentServer, log_lines, pack_bundle, updater_env

REGISTERING = ("Registering NSApplicationDidFinishLaunchingNotification callback to start the "
               "update framework.")


class SilentServerTimeout(tavrel_test.TemporaryDirectoryTestCase):
    def test_start_does_not_hang_past_the_idle_timeout(self):
        with SilentServer() as server:
            launcher = pack_bundle(self.tmp, feed_url=server.url("/updates/appcast.xml"), aggressive=True)
            # Well past the 30-second timeout, so that a hang fails the test instead of the run.
            result = tavrel_test.run([launcher], env=updater_env(), timeout=90)
            self.assertGreaterEqual(server.accepted, 1)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["main_class"], "fixture.Main")
        lines = log_lines(result.stderr)
        self.assertEqual(lines[:2], [REGISTERING, "Version from bundle: 2.1.7"])
        self.assertTrue(lines[2].startswith("Download metadata.properties failed: The request timed out."), lines[2])


if __name__ == "__main__":
    unittest.main()
