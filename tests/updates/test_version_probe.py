"""End-to-end tests of the aggressive-update version probe: bundles packed with the test
launcher (which prints its record instead of starting Java) fetch metadata.properties from a
local HTTP server before the launch goes on, and log what they found on standard error."""

import json
import os
import pty
import re
import subprocess
import unittest

import tavrel_test
from update_server import (LOG_PREFIX, Response, UpdateServer, edit_info_plist, log_lines, pack_bundle,
                           updater_env)

REGISTERING = ("Registering NSApplicationDidFinishLaunchingNotification callback to start the "
               "update framework.")
BUNDLE_VERSION = "Version from bundle: 2.1.7"
NOT_FOUND = "Version or revision not found in metadata."
FORCED_ENDED = "The forced update check ended without an install; starting the application."
FORCING = ("Forcing an update check with UI due to new version availability and aggressive "
           "updates mode being enabled.")

# Lines that the running updater may write after setup_updater has returned, while the test
# launcher is already on its way out; whether they appear is a race the probe does not own.
AFTER_START = ("Starting the update framework.", "Finished loading appcast.",
               "Will schedule update check after delay ", "The automatic update check failed: ",
               "tavrel-update: ")

METADATA = "/updates/metadata.properties"
APPCAST = "/updates/appcast.xml"


def probe_lines(stderr):
    return [line for line in log_lines(stderr) if not line.startswith(AFTER_START)]


def appcast(version):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <title>Probe</title>
    <item>
      <title>Version {version}</title>
      <tavrel:version>{version}</tavrel:version>
      <description>Fixes.</description>
    </item>
  </channel>
</rss>
"""


class ProbeTestCase(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.server = UpdateServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.routes[APPCAST] = Response(200, appcast("2.1.7"), content_type="application/rss+xml")

    def pack(self, feed_url=None, **options):
        options.setdefault("aggressive", True)
        return pack_bundle(self.tmp, feed_url=feed_url or self.server.url(APPCAST), **options)

    def launch(self, launcher, **env):
        # The installation's state records live in the test's folder, never in the user's.
        env.setdefault("XDG_STATE_HOME", os.path.join(self.tmp, "state"))
        return tavrel_test.run([launcher], env=updater_env(**env))

    def assert_launched(self, result):
        """The launch went on into the (test) Java launch, which printed its record."""
        self.assertEqual(result.returncode, 0, result.stderr)
        record = json.loads(result.stdout)
        self.assertEqual(record["main_class"], "fixture.Main")

    def metadata_requests(self):
        return [path for path in self.server.paths() if path.endswith("metadata.properties")]


class DownloadOutcomes(ProbeTestCase):
    def test_status_codes(self):
        # One row or more of every status class. The HTTP client reads a 1xx status as an
        # interim answer and waits for a final one, which these servers never send: the 1xx
        # status is still the answer, and is reported as such.
        body = "app.version=2.1\napp.revision=7\n"
        failed = "Download metadata.properties failed: The operation couldn't be completed. (NSURLErrorDomain error {}.)"
        cases = [
            (100, failed.format(-1000)),
            (199, failed.format(-1000)),
            (200, "Version from metadata: 2.1.7"),
            (204, "Version or revision not found in metadata."),
            (299, "Version from metadata: 2.1.7"),
            (300, failed.format(-1000)),
            (304, failed.format(-1000)),
            (399, failed.format(-1000)),
            (403, failed.format(-1000)),
            (404, failed.format(-1100)),
            (405, failed.format(-1000)),
            (499, failed.format(-1000)),
            (500, failed.format(-1011)),
            (503, failed.format(-1011)),
            (599, failed.format(-1011)),
            (600, failed.format(-1011)),
            (999, failed.format(-1011)),
        ]
        launcher = self.pack()
        for status, line in cases:
            with self.subTest(status=status):
                self.server.requests.clear()
                self.server.routes[METADATA] = Response(status, body)
                result = self.launch(launcher)
                self.assert_launched(result)
                self.assertEqual(probe_lines(result.stderr), [REGISTERING, BUNDLE_VERSION, line])
                self.assertEqual(self.metadata_requests(), [METADATA])

    def test_request_bypasses_caches(self):
        self.server.routes[METADATA] = Response(200, "app.version=2.1\napp.revision=7\n")
        result = self.launch(self.pack())
        self.assert_launched(result)
        headers = self.server.headers_of(METADATA)
        self.assertEqual(len(headers), 1)
        self.assertEqual(headers[0].get("cache-control"), "no-cache")

    def test_file_feed_url_has_no_http_status(self):
        feed_dir = os.path.join(self.tmp, "feed")
        os.mkdir(feed_dir)
        with open(os.path.join(feed_dir, "metadata.properties"), "w") as f:
            f.write("app.version=9.0\napp.revision=0\n")
        launcher = self.pack(feed_url=f"file://{feed_dir}/appcast.xml", extra=["--allow-insecure-feed"])
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr), [
            REGISTERING, BUNDLE_VERSION,
            "Download metadata.properties failed: The operation couldn't be completed. (NSURLErrorDomain error -1002.)"])

    def test_body_that_is_not_utf8_and_empty_body(self):
        launcher = self.pack()
        for body in (b"app.version=2.1\xff\napp.revision=7\n", b""):
            with self.subTest(body=body):
                self.server.routes[METADATA] = Response(200, body)
                result = self.launch(launcher)
                self.assert_launched(result)
                self.assertEqual(probe_lines(result.stderr), [REGISTERING, BUNDLE_VERSION, NOT_FOUND])

    def test_connection_refused(self):
        port = tavrel_test.free_port()
        launcher = self.pack(feed_url=f"http://127.0.0.1:{port}/updates/appcast.xml")
        result = self.launch(launcher)
        self.assert_launched(result)
        lines = probe_lines(result.stderr)
        self.assertEqual(lines[:2], [REGISTERING, BUNDLE_VERSION])
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[2].startswith("Download metadata.properties failed: Could not connect to the server."),
                        lines[2])

    def test_metadata_url_that_is_no_url_ends_as_download_error(self):
        # Everything before the last "/" is kept as it is, so the derived string is no URL either.
        launcher = self.pack(feed_url="http://[not-a-host/updates/appcast.xml", extra=["--allow-insecure-feed"])
        result = self.launch(launcher)
        self.assert_launched(result)
        lines = probe_lines(result.stderr)
        self.assertEqual(lines[:2], [REGISTERING, BUNDLE_VERSION])
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[2].startswith("Download metadata.properties failed: bad URL"), lines[2])


class MetadataLocation(ProbeTestCase):
    def test_feed_url_without_slash_makes_no_request(self):
        launcher = self.pack()
        edit_info_plist(launcher, TavrelFeedURL="appcast.xml")
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr),
                         [REGISTERING, BUNDLE_VERSION, "Malformed TavrelFeedURL: no '/' found."])
        self.assertEqual(self.metadata_requests(), [])

    def test_feed_url_ending_in_slash(self):
        self.server.routes["/updates/metadata.properties"] = Response(200, "app.version=2.1\napp.revision=7\n")
        result = self.launch(self.pack(feed_url=self.server.url("/updates/")))
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr), [REGISTERING, BUNDLE_VERSION, "Version from metadata: 2.1.7"])
        self.assertEqual(self.metadata_requests(), ["/updates/metadata.properties"])

    def test_last_slash_of_the_raw_string_counts_even_in_a_query(self):
        path = "/feed?name=a/metadata.properties"
        self.server.routes[path] = Response(200, "app.version=2.1\napp.revision=7\n")
        result = self.launch(self.pack(feed_url=self.server.url("/feed?name=a/appcast.xml")))
        self.assert_launched(result)
        self.assertEqual(self.metadata_requests(), [path])
        self.assertEqual(probe_lines(result.stderr), [REGISTERING, BUNDLE_VERSION, "Version from metadata: 2.1.7"])

    def test_missing_bundle_version_makes_no_request(self):
        launcher = self.pack()
        edit_info_plist(launcher, CFBundleVersion=None)
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr), [
            REGISTERING, "Could not find key 'CFBundleVersion' in the Info.plist file in the package."])
        self.assertEqual(self.metadata_requests(), [])

    def test_missing_feed_url_makes_no_request(self):
        launcher = self.pack()
        edit_info_plist(launcher, TavrelFeedURL=None)
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr), [
            REGISTERING, BUNDLE_VERSION,
            "Key 'TavrelFeedURL' not found in the Info.plist file in the package."])
        self.assertEqual(self.metadata_requests(), [])


class MetadataParse(ProbeTestCase):
    def test_parse_cases(self):
        cases = [
            ("blanks and CR LF", b"  app.version \t=  2.1 \r\n\tapp.revision = 7 \r\n", ["Version from metadata: 2.1.7"]),
            ("two equals keep the middle", b"app.version=2.1=2.0\napp.revision=7=8\n", ["Version from metadata: 2.1.7"]),
            ("hash is part of the key", b"#app.version=2.1\napp.revision=7\n", [NOT_FOUND]),
            ("empty revision", b"app.version=2.1\napp.revision=\n", ["Version from metadata: 2.1."]),
            ("no equals", b"app.version 2.1\napp.revision 7\n", [NOT_FOUND]),
            ("revision missing", b"app.version=2.1\n", [NOT_FOUND]),
            ("other keys ignored", b"app.name=Probe\n\napp.revision=7\napp.version=2.1\n", ["Version from metadata: 2.1.7"]),
            ("later line wins", b"app.version=9.9\napp.version=2.1\napp.revision=7\n", ["Version from metadata: 2.1.7"]),
            ("leading byte-order mark", b"\xef\xbb\xbfapp.version=2.1\r\napp.revision=7\r\n", ["Version from metadata: 2.1.7"]),
        ]
        launcher = self.pack()
        for name, body, tail in cases:
            with self.subTest(name):
                self.server.routes[METADATA] = Response(200, body)
                result = self.launch(launcher)
                self.assert_launched(result)
                self.assertEqual(probe_lines(result.stderr), [REGISTERING, BUNDLE_VERSION, *tail])


class VersionComparison(ProbeTestCase):
    def test_published_older_or_equal_starts_the_application(self):
        launcher = self.pack()
        for version, revision in (("2.1", "6"), ("2.0", "9"), ("2.1", "7"), ("2.1.7", "0")):
            with self.subTest(published=f"{version}.{revision}"):
                self.server.routes[METADATA] = Response(200, f"app.version={version}\napp.revision={revision}\n")
                result = self.launch(launcher)
                self.assert_launched(result)
                self.assertEqual(probe_lines(result.stderr),
                                 [REGISTERING, BUNDLE_VERSION, f"Version from metadata: {version}.{revision}"])

    def check_forced_path(self, result, shown):
        # The application starts once the forced interface has ended without an install: a
        # forced update never locks the user out.
        self.assert_launched(result)
        lines = log_lines(result.stderr)
        self.assertEqual(lines[:4], [REGISTERING, BUNDLE_VERSION, "Version from metadata: 3.0.0", FORCING])
        self.assertRegex(lines[4], r"^The update check may hold the start [0-9]+\.[0-9] s more\.$")
        self.assertEqual(lines[5], "Starting the update framework.")
        self.assertIn(FORCED_ENDED, lines)
        # No display and no terminal to ask on: the framework logged what it would have shown.
        self.assertTrue(any(line.startswith(shown) for line in lines), lines)
        self.assertIn(APPCAST, self.server.paths())

    def test_published_newer_in_aggressive_mode_shows_the_update_interface_first(self):
        self.server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n")
        # What the interface may end with, none of them an install: an offer this copy cannot
        # install (its feed is unsigned), "up to date" (the feed lags behind the metadata), and
        # a failed check.
        cases = ((Response(200, appcast("3.0.0"), content_type="application/rss+xml"),
                  "Probe 3.0.0 is available; this is 2.1."),
                 (Response(200, appcast("2.1"), content_type="application/rss+xml"),
                  "Probe 2.1 is currently the newest version available."),
                 (Response(404, "gone"), "The update check failed: "))
        launcher = self.pack()
        for number, (response, shown) in enumerate(cases):
            with self.subTest(shown=shown):
                self.server.routes[APPCAST] = response
                # Each case a fresh installation: "up to date" is remembered (below).
                state = os.path.join(self.tmp, f"state-{number}")
                self.check_forced_path(self.launch(launcher, XDG_STATE_HOME=state), shown)

    def test_a_version_the_feed_showed_wrong_holds_no_later_start(self):
        # metadata.properties is not signed: it claims 3.0.0, the signed feed's newest item is
        # the bundle's own version. The next start with the same claim does not wait for the
        # forced check again; a newer claim is checked as usual.
        self.server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n")
        self.server.routes[APPCAST] = Response(200, appcast("2.1"), content_type="application/rss+xml")
        launcher = self.pack()
        self.check_forced_path(self.launch(launcher), "Probe 2.1 is currently the newest version available.")
        self.server.requests.clear()
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertEqual(probe_lines(result.stderr), [
            REGISTERING, BUNDLE_VERSION, "Version from metadata: 3.0.0",
            "The update feed showed at an earlier start that version 3.0.0 is not published; the application "
            "starts without the update check."])
        self.server.routes[METADATA] = Response(200, "app.version=3.1\napp.revision=0\n")
        result = self.launch(launcher)
        self.assert_launched(result)
        self.assertIn(FORCING, probe_lines(result.stderr))

    def test_one_bound_holds_the_probe_and_the_forced_check_together(self):
        # The metadata comes after 20 s, within the probe's own bound of 30 s; the feed would come
        # after 60 s, within none that the feed's request has alone. The forced check gets what
        # is left of the 30 s that updates may hold the start, and the application then starts.
        self.server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n", delay=20)
        self.server.routes[APPCAST] = Response(200, appcast("3.0.0"), delay=60,
                                               content_type="application/rss+xml")
        result = self.launch(self.pack())
        self.assert_launched(result)
        lines = log_lines(result.stderr)
        left = [re.fullmatch(r"The update check may hold the start ([0-9.]+) s more\.", line) for line in lines]
        left = [float(match.group(1)) for match in left if match]
        self.assertEqual(len(left), 1, lines)
        self.assertLessEqual(left[0], 10.0)
        failed = [re.fullmatch(r"The update check failed: The update feed could not be downloaded: The request "
                               r"timed out\. \(Operation timed out after (\d+) milliseconds with 0 bytes received\)",
                               line) for line in lines]
        failed = [int(match.group(1)) for match in failed if match]
        self.assertEqual(len(failed), 1, lines)
        self.assertLessEqual(failed[0], left[0] * 1000 + 100)
        self.assertIn(FORCED_ENDED, lines)

    def test_published_newer_with_force_update_check(self):
        self.server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n")
        self.server.routes[APPCAST] = Response(200, appcast("3.0.0"), content_type="application/rss+xml")
        self.check_forced_path(self.launch(self.pack(aggressive=False), FORCE_UPDATE_CHECK="1"),
                               "Probe 3.0.0 is available; this is 2.1.")

    def test_quit_in_the_forced_offer_ends_before_the_application(self):
        # On a terminal, without a display: the forced offer asks "Install or Quit"; Quit ends
        # the process with status 0, and the (test) Java launch never prints its record.
        self.server.routes[METADATA] = Response(200, "app.version=3.0\napp.revision=0\n")
        self.server.routes[APPCAST] = Response(200, appcast("3.0.0"), content_type="application/rss+xml")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        os.write(master, b"quit\n")  # typed ahead of the question
        result = subprocess.run([self.pack()], env=updater_env(), stdin=slave, capture_output=True,
                                text=True, timeout=120)
        os.close(slave)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertIn("Install or Quit? [I/q] ", result.stderr)
        # The line may follow the question on the same line of standard error.
        self.assertIn(LOG_PREFIX + "Quit was chosen in the offer of Probe 3.0.0, which is needed "
                      "before it starts; the application does not start.\n", result.stderr)
        self.assertNotIn(FORCED_ENDED, result.stderr)


class WithoutTlsLibrary(ProbeTestCase):
    def test_an_https_feed_without_libssl_fails_the_probe_not_the_launch(self):
        # libssl hidden in a private mount namespace, so that the network library cannot load:
        # the probe's request fails with one line and the application starts.
        libssl = os.path.realpath("/lib/x86_64-linux-gnu/libssl.so.3")
        probe = subprocess.run(["unshare", "--map-root-user", "--mount", "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode != 0 or not os.path.exists(libssl):
            self.skipTest("needs unprivileged mount namespaces and libssl.so.3")
        launcher = self.pack(feed_url="https://127.0.0.1:1/updates/appcast.xml")
        result = tavrel_test.run(["unshare", "--map-root-user", "--mount", "sh", "-c",
                                  'mount --bind /dev/null "$1" && exec "$2"', "sh", libssl, launcher],
                                 env=updater_env())
        self.assert_launched(result)
        lines = probe_lines(result.stderr)
        self.assertEqual(lines[:2], [REGISTERING, BUNDLE_VERSION])
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[2], r"^Download metadata\.properties failed: unknown error \(the network library "
                                   r"could not be loaded: .*libssl\.so\.3.*\)$")


if __name__ == "__main__":
    unittest.main()
