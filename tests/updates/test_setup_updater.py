"""End-to-end tests of the updater's start-up paths: the framework absent or present, the probe
asked for by aggressive-update mode or by FORCE_UPDATE_CHECK (whose presence counts, an empty
value too), and console applications, which never probe. Bundles use the test launcher, which
prints its record instead of starting Java."""

import json
import os
import struct
import unittest

import tavrel_test
from update_server import Response, UpdateServer, log_lines, pack_bundle, updater_env

NOT_AVAILABLE = "Update framework not available; no updates will occur."
REGISTERING = ("Registering NSApplicationDidFinishLaunchingNotification callback to start the "
               "update framework.")
REFUSAL = ("Cannot check for updates for non-GUI applications; aggressive_updates and "
           "FORCE_UPDATE_CHECK are ignored.")
BUNDLE_VERSION = "Version from bundle: 2.1.7"
METADATA = "/updates/metadata.properties"
APPCAST = "/updates/appcast.xml"
AFTER_START = ("Starting the update framework.", "Finished loading appcast.",
               "Will schedule update check after delay ", "The automatic update check failed: ",
               "tavrel-update: ")


def loaded_bytes(library):
    """How far into the ELF file `library` its loadable segments reach (PT_LOAD offset + size)."""
    with open(library, "rb") as file:
        data = file.read()
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    reach = 0
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        if kind == 1:
            reach = max(reach, offset + size)
    return reach


def start_up_lines(stderr):
    """The lines of setup_updater, without those of the updater that may start afterwards."""
    return [line for line in log_lines(stderr) if not line.startswith(AFTER_START)]


class SetupUpdater(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.server = UpdateServer()
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.routes[METADATA] = Response(200, "app.version=2.1\napp.revision=7\n")

    def run_bundle(self, launcher, **env):
        result = tavrel_test.run([launcher], env=updater_env(**env))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["main_class"], "fixture.Main")
        return result

    def metadata_requests(self):
        return [path for path in self.server.paths() if path.endswith("metadata.properties")]

    def test_framework_absent_writes_only_the_not_available_line(self):
        feed = self.server.url(APPCAST)
        cases = [
            ("no feed", {}, {}),
            ("no feed, forced by the environment", {}, {"FORCE_UPDATE_CHECK": "1"}),
            ("aggressive", {"feed_url": feed, "framework": False, "aggressive": True}, {}),
            ("aggressive console", {"feed_url": feed, "framework": False, "aggressive": True, "console": True}, {}),
            ("forced console", {"feed_url": feed, "framework": False, "console": True}, {"FORCE_UPDATE_CHECK": ""}),
        ]
        for index, (name, options, env) in enumerate(cases):
            with self.subTest(name):
                launcher = pack_bundle(self.tmp, name=f"Absent{index}", **options)
                result = self.run_bundle(launcher, **env)
                self.assertEqual(log_lines(result.stderr), [NOT_AVAILABLE])
        self.assertEqual(self.server.paths(), [])

    def test_no_probe_without_aggressive_mode_or_force(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST))
        result = self.run_bundle(launcher)
        self.assertEqual(start_up_lines(result.stderr), [REGISTERING])
        self.assertEqual(self.metadata_requests(), [])

    def test_force_update_check_presence_asks_for_the_probe(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST))
        for value in ("", "0", "no"):
            with self.subTest(value=value):
                self.server.requests.clear()
                result = self.run_bundle(launcher, FORCE_UPDATE_CHECK=value)
                self.assertEqual(start_up_lines(result.stderr),
                                 [REGISTERING, BUNDLE_VERSION, "Version from metadata: 2.1.7"])
                self.assertEqual(self.metadata_requests(), [METADATA])

    def test_console_application_refuses_the_probe(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST), aggressive=True, console=True)
        for name, env in (("aggressive", {}), ("aggressive and forced", {"FORCE_UPDATE_CHECK": ""})):
            with self.subTest(name):
                result = self.run_bundle(launcher, **env)
                self.assertEqual(start_up_lines(result.stderr), [REGISTERING, REFUSAL])
        self.assertEqual(self.metadata_requests(), [])

    def test_console_application_forced_by_the_environment_refuses_too(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST), console=True)
        result = self.run_bundle(launcher, FORCE_UPDATE_CHECK="")
        self.assertEqual(start_up_lines(result.stderr), [REGISTERING, REFUSAL])
        self.assertEqual(self.metadata_requests(), [])

    def test_console_application_without_probe_has_no_refusal_line(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST), console=True)
        result = self.run_bundle(launcher)
        self.assertEqual(start_up_lines(result.stderr), [REGISTERING])
        self.assertEqual(self.metadata_requests(), [])

    def test_a_damaged_framework_is_named_and_the_application_starts_without_it(self):
        # Cut short where its header and program headers are whole and its segments are not, the
        # library would take the process down with SIGBUS as it is mapped; a FIFO in its place
        # would hold the start until some writer came.
        def cut(library):
            needed = loaded_bytes(library)
            os.truncate(library, 4096)
            return f"{library} is cut short: it has 4096 of the {needed} bytes that it loads."

        def fifo(library):
            os.remove(library)
            os.mkfifo(library)
            return f"{library} is not a regular file."

        for index, damage in enumerate((cut, fifo)):
            with self.subTest(damage.__name__):
                launcher = pack_bundle(self.tmp, name=f"Damaged{index}", feed_url=self.server.url(APPCAST),
                                       aggressive=True)
                library = os.path.join(os.path.dirname(os.path.dirname(launcher)), "Frameworks",
                                       "libtavrel-update.so")
                reason = damage(library)
                result = self.run_bundle(launcher)
                self.assertEqual(log_lines(result.stderr),
                                 [f"Cannot load the update framework: {reason}", NOT_AVAILABLE])
        self.assertEqual(self.server.paths(), [])

    def test_exit_while_the_updater_starts_does_not_crash(self):
        # The test launcher ends the process at once, while the main thread may be starting the
        # framework's first download: whatever the updater is doing, exit must give status 0.
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST))
        statuses = [tavrel_test.run([launcher], env=updater_env()).returncode for _ in range(40)]
        self.assertEqual(statuses, [0] * 40)

    def test_without_log_variable_nothing_reaches_standard_error(self):
        launcher = pack_bundle(self.tmp, feed_url=self.server.url(APPCAST), aggressive=True)
        result = tavrel_test.run([launcher], env=tavrel_test.clean_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("[quenmar.tavrel:updater]", result.stderr)
        self.assertEqual(self.metadata_requests(), [METADATA])


if __name__ == "__main__":
    unittest.main()
