"""End-to-end table of hostile update servers. Each row runs a real bundle against a server on
127.0.0.1 that misbehaves in one way, in one of three places: the version probe before the
launch (the application must still start), the framework's automatic check in a running
application (the check must fail with one clear line and be scheduled again), and the forced
update check that the probe asks for when the published version is newer (the check's error must
be shown and the process must end). Every run has fresh HOME, TMPDIR and working directory,
which must stay empty, and its bundle must be left as it was packed. Rows run side by side,
since the slow ones wait out the request's time bound."""

import concurrent.futures
import getpass
import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import traceback
import unittest

import tavrel_test

sys.path.insert(0, os.path.join(tavrel_test.SOURCE_DIR, "tests", "updates"))
from update_server import LineReader, log_lines, pack_bundle, updater_env  # noqa: E402

from hostile_server import (Drip, HostileServer, Huge, Redirect, RefusedPort, Reply,  # noqa: E402
                            ResetMidBody, self_signed_certificate)

HERE = os.path.dirname(os.path.abspath(__file__))
METADATA = "/updates/metadata.properties"
APPCAST = "/updates/appcast.xml"
MIB = 1024 * 1024

REGISTERING = ("Registering NSApplicationDidFinishLaunchingNotification callback to start the "
               "update framework.")
BUNDLE_VERSION = "Version from bundle: 2.1.7"
STARTING = "Starting the update framework."
SCHEDULED = "Will schedule update check after delay 24:00:00"
FORCING = ("Forcing an update check with UI due to new version availability and aggressive "
           "updates mode being enabled.")
AFTER_START = (STARTING, "Finished loading appcast.", "Will schedule update check after delay ",
               "The automatic update check failed: ")

# A bundle at 2.1.7 against these: the probe would take the forced path if it ever read them.
NEWER_METADATA = "app.version=3.0\napp.revision=0\n"
SAME_METADATA = "app.version=2.1\napp.revision=7\n"


def appcast(items):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">\n'
            f"<channel><title>Hostile</title>{items}</channel></rss>\n")


NEWER_APPCAST = appcast("<item><title>Version 3.0</title><tavrel:version>3.0.0</tavrel:version></item>")
SAME_APPCAST = appcast("<item><title>Version 2.1.7</title><tavrel:version>2.1.7</tavrel:version></item>")
UNVERSIONED_APPCAST = appcast("<item><title>Version 3.0</title><description>New.</description></item>"
                              "<item><title>Version 3.1</title><enclosure url=\"https://127.0.0.1/x.zip\"/></item>")
ENTITY_BOMB = ('<?xml version="1.0"?>\n<!DOCTYPE rss [\n <!ENTITY lol "lol">\n'
               + "".join(f' <!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">\n'
                         for i in range(1, 10))
               + ']>\n<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast"><channel>'
               "<item><title>&lol9;</title><tavrel:version>3.0.0</tavrel:version></item>"
               "</channel></rss>\n")

# The failure lines. "{n}" stands for any number, "{port}" for the server's port; the rest is
# literal.
PROBE_FAILED = "Download metadata.properties failed: "
CHECK_FAILED = "The automatic update check failed: "
NOT_DOWNLOADED = "The update feed could not be downloaded: "
REFUSED = ("Could not connect to the server. (Failed to connect to 127.0.0.1 port {port} after {n} ms: "
           "Couldn't connect to server)")
RESET = "The network connection was lost. (Recv failure: Connection reset by peer)"
DRIP_PROBE = ("The request timed out. (Operation timed out after {n} milliseconds with {n} out of 4096 "
              "bytes received)")
DRIP_FEED = DRIP_PROBE
# One byte per second is exactly the feed's idle limit (one byte per second over 30 seconds):
# whether a run measures it as just below, which ends it after 30 seconds, or not, which leaves it
# to the total bound, depends on timing. Either line is right; nothing else is.
DRIP_FEED_SLOW = ("The request timed out. (Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds)",
                  DRIP_FEED)
TOO_LARGE_PROBE = "resource exceeds maximum size (more than 1048576 bytes)"
TOO_LARGE_FEED = "resource exceeds maximum size (more than 16777216 bytes)"
LOOP = "too many HTTP redirects (Maximum (10) redirects followed)"
TO_FILE = 'unsupported URL (Protocol "file" not supported)'
TO_FTP = 'unsupported URL (Protocol "ftp" not supported)'
CUT_SHORT = "The network connection was lost. (transfer closed with 100 bytes remaining to read)"
UNTRUSTED = ("An SSL error has occurred and a secure connection to the server cannot be made. "
             "(SSL certificate problem: self-signed certificate)")
NOT_FOUND = "Version or revision not found in metadata."


_gzip_bomb = None


def gzip_bomb():
    global _gzip_bomb
    if _gzip_bomb is None:
        _gzip_bomb = gzip.compress(b"\0" * (100 * MIB), compresslevel=9)
    return _gzip_bomb


def to_file(path):
    return Redirect(lambda server: "file://" + path)


def to_ftp(server):
    return f"ftp://127.0.0.1:{server.port}/updates/metadata.properties"


# What each place must show, whatever the server did.
OUTCOMES = {
    "probe": "the application starts",
    "framework": "the automatic check fails and is scheduled again",
    "forced": "the check's error is shown and then the application starts",
}


class Row:
    """One case: its name, where it runs ("probe", "framework" or "forced"), what the server
    does at the path under attack, the one line expected of it (or a tuple of the lines that are
    each right), and what the run must show."""

    def __init__(self, name, target, behaviour, line, *, tls=False, refused=False, asked=1, max_sent=None):
        self.name = name
        self.target = target
        self.behaviour = behaviour
        self.line = line
        self.tls = tls
        self.refused = refused
        self.asked = asked  # requests for the attacked path (per check)
        self.max_sent = max_sent


def rows(local):
    """The table. `local` is a directory holding a newer metadata file and feed, which a
    redirect to file: would read if it were followed."""
    table = []
    for target in ("probe", "framework"):
        feed = target != "probe"
        failed = (lambda text: CHECK_FAILED + NOT_DOWNLOADED + text) if feed else (lambda text: PROBE_FAILED + text)
        newer = NEWER_APPCAST if feed else NEWER_METADATA
        attacked = APPCAST if feed else METADATA
        table += [
            Row("connection refused", target, None, failed(REFUSED), refused=True, asked=0),
            Row("reset mid-body", target, ResetMidBody(newer + "#" * 4000, 10), failed(RESET)),
            Row("one byte per second", target, Drip(interval=1.0),
                tuple(map(failed, DRIP_FEED_SLOW)) if feed else failed(DRIP_PROBE)),
            Row("four bytes per second", target, Drip(interval=0.25), failed(DRIP_FEED if feed else DRIP_PROBE)),
            Row("100 MiB, announced", target, Huge(100 * MIB, announced=True),
                failed(TOO_LARGE_FEED if feed else TOO_LARGE_PROBE), max_sent=40 * MIB if feed else 24 * MIB),
            Row("100 MiB, unannounced", target, Huge(100 * MIB, announced=False),
                failed(TOO_LARGE_FEED if feed else TOO_LARGE_PROBE), max_sent=40 * MIB if feed else 24 * MIB),
            # A small body that inflates to 100 MiB: the limit counts what it inflates to.
            Row("gzip bomb", target, Reply(200, gzip_bomb(), headers=[("Content-Encoding", "gzip")]),
                failed(TOO_LARGE_FEED if feed else TOO_LARGE_PROBE)),
            Row("redirect loop", target, Redirect(lambda server, path=attacked: server.url(path)),
                failed(LOOP), asked=11),
            Row("redirect to file", target, to_file(os.path.join(local, "appcast.xml" if feed else "metadata.properties")),
                failed(TO_FILE)),
            Row("redirect to ftp", target, Redirect(to_ftp), failed(TO_FTP)),
            Row("Content-Length longer than the body", target, Reply(200, newer, length=len(newer) + 100),
                failed(CUT_SHORT)),
            Row("untrusted certificate", target, Reply(200, newer), failed(UNTRUSTED), tls=True, asked=0),
        ]
    table += [
        # The body is cut where the announced length ends: only its first line arrives.
        Row("Content-Length shorter than the body", "probe", Reply(200, SAME_METADATA, length=16), NOT_FOUND),
        Row("Content-Length shorter than the body", "framework", Reply(200, SAME_APPCAST, length=60),
            CHECK_FAILED + "The update feed is not valid XML: Error parsing element attribute (at byte 61)."),
        Row("feed that is not XML", "framework", Reply(200, "this is not XML at all"),
            CHECK_FAILED + "The update feed is not valid XML: No document element found (at byte 22)."),
        Row("entity bomb", "framework", Reply(200, ENTITY_BOMB),
            CHECK_FAILED + "The update feed declares XML entities, which are not accepted."),
        Row("items without versions", "framework", Reply(200, UNVERSIONED_APPCAST),
            CHECK_FAILED + "The update feed has no item with a version."),
        # The forced check holds the launch as much as the probe does, so it is bounded too.
        Row("four bytes per second", "forced", Drip(interval=0.25), "The update check failed: " + NOT_DOWNLOADED + DRIP_FEED),
        Row("feed that is not XML", "forced", Reply(200, "this is not XML at all"),
            "The update check failed: The update feed is not valid XML: No document element found (at byte 22)."),
    ]
    return table


def line_pattern(line, port):
    """A regular expression for the expected line, or any of a tuple of lines: literal but for
    "{n}" (a number) and "{port}" (the server's port)."""
    lines = line if isinstance(line, tuple) else (line,)
    escaped = [re.escape(one).replace(re.escape("{n}"), r"\d+").replace(re.escape("{port}"), str(port))
               for one in lines]
    return re.compile(r"(?m)^(?:" + "|".join(escaped) + r")$")


def snapshot(root):
    """Every entry under `root` (links not followed) with its kind, size and content digest."""
    entries = {}
    for directory, names, files in os.walk(root):
        for name in names + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, root)] = (info.st_mode, info.st_size if digest else None, digest)
    return entries


_fixture_jar = None


def fixture_jar(directory):
    """The application of the framework rows, compiled once per module run."""
    global _fixture_jar
    if _fixture_jar is None:
        classes = os.path.join(directory, "classes")
        source = os.path.join(HERE, "fixture", "hostile", "Main.java")
        jar = os.path.join(directory, "hostile.jar")
        for command in ([os.path.join(tavrel_test.JDK_HOME, "bin", "javac"), "--release", "8",
                         "-Xlint:-options", "-d", classes, source],
                        [os.path.join(tavrel_test.JDK_HOME, "bin", "jar"), "--create", "--file", jar,
                         "-C", classes, "."]):
            result = tavrel_test.run(command, timeout=120)
            if result.returncode != 0:
                raise AssertionError(f"{command[0]} failed:\n{result.stdout}{result.stderr}")
        _fixture_jar = jar
    return _fixture_jar


class Run:
    """What one row's run showed; filled on a worker thread, checked on the test's thread."""

    def __init__(self):
        self.error = None  # a failure of the harness itself
        self.hung = False
        self.returncode = None
        self.stdout = ""
        self.stderr = ""
        self.requests = []
        self.tls_failures = 0
        self.bytes_sent = 0
        self.over_limit = 0
        self.port = 0
        self.left_behind = {}  # what appeared in HOME, TMPDIR or the working directory
        self.changed = []  # what changed elsewhere in the row's directory, the bundle included
        self.perf_file_left = False


# The time bounds of a run: well past the request's own bound, so that a run that is not bounded
# fails here instead of hanging the suite.
PROBE_LIMIT = 75
FRAMEWORK_LIMIT = 100


def run_row(row, root, certificate, jar):
    outcome = Run()
    work = os.path.join(root, re.sub(r"[^a-z0-9]+", "-", f"{row.target} {row.name}".lower()))
    os.mkdir(work)
    private = {name: os.path.join(work, name) for name in ("home", "tmp", "cwd")}
    for path in private.values():
        os.mkdir(path)
    try:
        if row.refused:
            server = RefusedPort()
        else:
            attacked = METADATA if row.target == "probe" else APPCAST
            routes = {attacked: row.behaviour}
            if row.target == "probe":
                routes[APPCAST] = Reply(200, SAME_APPCAST)
            elif row.target == "forced":
                routes[METADATA] = Reply(200, NEWER_METADATA)
            server = HostileServer(routes, tls=certificate if row.tls else None)
        with server:
            outcome.port = server.port
            if row.target == "framework":
                launcher = pack_bundle(work, name="Hostile", launcher=None, jar=jar, main_class="hostile.Main",
                                       feed_url=server.url(APPCAST))
            else:
                launcher = pack_bundle(work, name="Hostile", feed_url=server.url(APPCAST), aggressive=True)
            before = snapshot(work)
            env = updater_env(HOME=private["home"], TMPDIR=private["tmp"])
            if row.target == "framework":
                run_application(launcher, env, private["cwd"], outcome)
            else:
                try:
                    result = tavrel_test.run([launcher], env=env, cwd=private["cwd"], timeout=PROBE_LIMIT)
                    outcome.returncode, outcome.stdout, outcome.stderr = result.returncode, result.stdout, result.stderr
                except subprocess.TimeoutExpired as expired:
                    outcome.hung = True
                    outcome.stderr = (expired.stderr or b"").decode(errors="replace") \
                        if isinstance(expired.stderr, bytes) else (expired.stderr or "")
        # Read only once the server has closed: leaving the block joins every connection's
        # thread, and a thread may still be taking in the client's refusal of the certificate
        # (or counting bytes) after the client has ended.
        if not row.refused:
            outcome.requests = server.requests()
            outcome.tls_failures = server.tls_failures()
            outcome.bytes_sent = server.bytes_sent()
            outcome.over_limit = server.over_limit()
        for name, path in private.items():
            found = sorted(os.listdir(path))
            if found:
                outcome.left_behind[name] = found
        after = snapshot(work)
        for path in private:
            for entries in (before, after):
                entries.pop(path, None)
        outcome.changed = sorted(path for path in set(before) | set(after)
                                 if before.get(path) != after.get(path)
                                 and not path.startswith(tuple(name + os.sep for name in private)))
    except Exception:
        outcome.error = traceback.format_exc()
    return outcome


def run_application(launcher, env, cwd, outcome):
    """Starts the framework row's application, waits until its first check has been scheduled
    again, then closes its input so that it ends."""
    process = subprocess.Popen([launcher], env=env, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors="replace")
    reader = LineReader(process.stderr)
    try:
        if not reader.wait_for(lambda text: "Will schedule update check after delay" in text, FRAMEWORK_LIMIT):
            outcome.hung = True
        process.stdin.close()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            outcome.hung = True
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        outcome.returncode = process.returncode
        outcome.stdout = process.stdout.read()
        process.stdout.close()
        reader.join(timeout=10)
        process.stderr.close()
        outcome.stderr = reader.text()
        # The JVM's own performance-data file, which it removes when it ends.
        outcome.perf_file_left = os.path.exists(
            os.path.join(tempfile.gettempdir(), f"hsperfdata_{getpass.getuser()}", str(process.pid)))


class HostileServers(tavrel_test.TemporaryDirectoryTestCase):
    def test_every_hostile_server_is_survived(self):
        certificates = os.path.join(self.tmp, "certificate")
        os.mkdir(certificates)
        certificate = self_signed_certificate(certificates)
        local = os.path.join(self.tmp, "local")
        os.mkdir(local)
        for name, text in (("metadata.properties", NEWER_METADATA), ("appcast.xml", NEWER_APPCAST)):
            with open(os.path.join(local, name), "w") as f:
                f.write(text)
        local_before = snapshot(local)
        jar = fixture_jar(self.tmp)
        table = rows(local)
        sources_before = snapshot(HERE), sorted(os.listdir(tavrel_test.SOURCE_DIR))

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(table)) as pool:
            futures = [pool.submit(run_row, row, self.tmp, certificate, jar) for row in table]
            outcomes = [future.result(timeout=FRAMEWORK_LIMIT + 120) for future in futures]

        for row, outcome in zip(table, outcomes):
            with self.subTest(f"{row.target}: {row.name}", outcome=OUTCOMES[row.target]):
                self.check(row, outcome)
        self.assertEqual(snapshot(local), local_before)
        self.assertEqual((snapshot(HERE), sorted(os.listdir(tavrel_test.SOURCE_DIR))), sources_before,
                         "the source tree changed")

    def check(self, row, outcome):
        self.assertIsNone(outcome.error, outcome.error)
        self.assertFalse(outcome.hung, f"the run did not end in time:\n{outcome.stderr}")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        pattern = line_pattern(row.line, outcome.port)
        lines = log_lines(outcome.stderr)
        if row.target == "probe":
            # The application started: the test launcher printed its record.
            self.assertIn('"main_class"', outcome.stdout)
            probe = [line for line in lines if not line.startswith(AFTER_START)]
            self.assertEqual(probe[:2], [REGISTERING, BUNDLE_VERSION])
            self.assertEqual(len(probe), 3, probe)
            self.assertRegex(probe[2], pattern)
        else:
            # The framework's failures are lines of the updater's log like the launcher's own.
            self.assertEqual(len(pattern.findall("\n".join(lines))), 1,
                             f"expected once: {row.line}\nin:\n{outcome.stderr}")
        if row.target == "framework":
            self.assertEqual(outcome.stdout, "fixture: done\n")
            self.assertEqual([line for line in lines if not pattern.match(line)],
                             [REGISTERING, STARTING, SCHEDULED])
            self.assertFalse(outcome.perf_file_left)
        elif row.target == "forced":
            # A forced check that fails never keeps the application from starting.
            self.assertIn('"main_class"', outcome.stdout)
            self.assertEqual(lines[:4], [REGISTERING, BUNDLE_VERSION, "Version from metadata: 3.0.0", FORCING])
            self.assertRegex(lines[4], r"^The update check may hold the start [0-9]+\.[0-9] s more\.$")
            self.assertEqual(lines[5], STARTING)
            self.assertIn("The forced update check ended without an install; starting the application.",
                          lines)
        attacked = METADATA if row.target == "probe" else APPCAST
        asked = [path for path in outcome.requests if path == attacked]
        checks = 2 if row.target == "forced" else 1  # the forced path: the automatic and the user check
        self.assertIn(len(asked), range(row.asked, row.asked * checks + 1), outcome.requests)
        self.assertEqual(outcome.over_limit, 0)
        if row.tls:
            self.assertGreaterEqual(outcome.tls_failures, 1)
        if row.max_sent is not None:
            self.assertLess(outcome.bytes_sent, row.max_sent)
        self.assertEqual(outcome.left_behind, {})
        self.assertEqual(outcome.changed, [])


if __name__ == "__main__":
    unittest.main()
