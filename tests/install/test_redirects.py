"""End-to-end tests of redirects on an https update: the launcher's version probe, the feed and
the archive are each fetched from an https server whose certificate a test CA signed, and each
is answered with a redirect. A redirect to another https URL is followed and the update
installs; a redirect to http is refused with one log line, nothing reaches the http server, the
bundle stays the version it was and the application starts.

The test CA is trusted the way a system trusts one: the bundle runs in a mount namespace of its
own where a folder holding that CA stands in for /etc/ssl/certs."""

import os
import pty
import shutil
import signal
import subprocess
import unittest

import tavrel_test
from install_support import (FEED, IDENTIFIER, RoutedSiteServer, SecureRelease, trusting,
                             trusting_problem, tree_digest)
from test_install import INSTALLED, Install

LOG = "[quenmar.tavrel:updater] "

_release = None


def secure_release():
    global _release
    if _release is None:
        _release = SecureRelease()
    return _release


def tearDownModule():
    if _release is not None:
        _release.remove()


class SecureInstall(Install):
    """An install test whose bundle fetches its updates over https from the release's port,
    where the test CA is the system's."""

    @classmethod
    def setUpClass(cls):
        problem = trusting_problem(secure_release().certs)
        if problem:
            raise unittest.SkipTest(problem)

    def setUp(self):
        tavrel_test.TemporaryDirectoryTestCase.setUp(self)
        self.release = secure_release()
        self.apps = os.path.join(self.tmp, "apps")
        self.bundle = os.path.join(self.apps, "App.app")
        self.launcher = os.path.join(self.bundle, "Contents", "MacOS", "app")
        self.work = os.path.join(self.tmp, "work")
        os.mkdir(self.work)
        self.server = None

    def install_bundle(self, source):
        shutil.rmtree(self.apps, ignore_errors=True)
        os.mkdir(self.apps)
        shutil.copytree(source, self.bundle, symlinks=True)
        for folder in ("state", "cache"):
            shutil.rmtree(os.path.join(self.tmp, folder), ignore_errors=True)

    def serve_site(self, port, tls=None):
        server = RoutedSiteServer(self.release.site, port, tls=tls)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def start(self, arguments, *, answer=None, env=None, pass_fds=()):
        """Starts the bundle where the test CA is the system's; with `answer`, standard input is
        a terminal on which it is typed."""
        stdin = subprocess.DEVNULL
        if answer is not None:
            master, slave = pty.openpty()
            os.write(master, answer.encode())
            self.addCleanup(os.close, master)
            stdin = slave
        process = subprocess.Popen(trusting(self.release.certs, [self.launcher, *arguments]),
                                   env=env or self.env(), cwd=self.work, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=pass_fds,
                                   start_new_session=True)
        if answer is not None:
            os.close(slave)
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        return process

    def download_bytes(self):
        """The bytes in the install's download folder, file by file."""
        folder = os.path.join(self.tmp, "cache", "tavrel", IDENTIFIER)
        sizes = {}
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                sizes[os.path.relpath(path, folder)] = os.path.getsize(path)
        return sizes


# The log line of each refusal, before the reason.
REFUSAL_LINES = {
    "probe": "Download metadata.properties failed: ",
    "feed": "The update check failed: The update feed could not be downloaded: ",
    "archive": "The update to App 1.0.2 was not installed: The update could not be downloaded: ",
}


class Redirects(SecureInstall):
    def setUp(self):
        super().setUp()
        self.https = self.serve_site(self.release.port, tls=self.release.tls())
        self.http = self.serve_site(0)  # where the refused redirects point

    def streams(self):
        """For each fetch: the path asked for, the bundle that asks for it, how it is started
        (the bundle's aggressive mode, or the forced check of FORCE_UPDATE_CHECK) and whether a
        terminal answers Install (the archive is fetched only once the user has said so)."""
        forced = {"FORCE_UPDATE_CHECK": "1"}
        return {
            "probe": ("/site/metadata.properties", self.release.aggressive, {}, False),
            "feed": (FEED, self.release.old, forced, False),
            "archive": ("/site/" + os.path.basename(self.release.archive), self.release.old, forced, True),
        }

    def redirected_run(self, stream, scheme):
        """Runs the bundle of `stream` with its fetch redirected to the same file on the https
        server (under /moved/) or on the http server; returns (status, out, err, target)."""
        path, source, extra, answers = self.streams()[stream]
        name = path.rsplit("/", 1)[1]
        target = (f"https://127.0.0.1:{self.https.port}/moved/{name}" if scheme == "https"
                  else f"http://127.0.0.1:{self.http.port}/site/{name}")
        self.install_bundle(source)
        self.https.redirects = {path: target}
        self.https.requests.clear()
        self.http.requests.clear()
        # Where nothing is to be answered, there is no terminal: a failure is then logged.
        answer = "i\n" if scheme == "https" or answers else None
        status, out, err = self.run_bundle(["print"], answer=answer, env=self.env(**extra))
        return status, out, err, target

    def refusals(self, err):
        log = [line[len(LOG):] for line in err.splitlines() if line.startswith(LOG)]
        return [line for line in log if any(word in line for word in ("refused", "failed", "not installed"))]

    def test_redirects_to_https_are_followed_and_to_http_refused(self):
        for stream, (path, source, _, _) in self.streams().items():
            for scheme in ("https", "http"):
                with self.subTest(stream=stream, to=scheme):
                    before = tree_digest(source)
                    status, out, err, target = self.redirected_run(stream, scheme)
                    self.assertEqual(status, 0, err)
                    served = [p for p, _ in self.https.requests]
                    self.assertIn(path, served, err)
                    if scheme == "https":
                        self.assertIn(target[target.index("/moved/"):], served, err)
                        self.assertIn(INSTALLED, err)
                        self.assertEqual(out.strip().splitlines()[-1],
                                         f"fixture: main 1.0.2 args=[print] cwd={self.work}", err)
                        self.assertEqual(tree_digest(self.bundle), self.release.new_digest)
                        continue
                    # One failure, of this fetch. The archive's line names no more than an
                    # unsupported URL (see the expected failure below).
                    refusal = REFUSAL_LINES[stream] + "unsupported URL ("
                    if stream != "archive":
                        refusal += f"a redirect from https to http was refused: {target})"
                    self.assertEqual(len(self.refusals(err)), 1, err)
                    self.assertTrue(self.refusals(err)[0].startswith(refusal), err)
                    self.assertEqual(self.http.requests, [])
                    self.assertEqual(out.strip().splitlines(),
                                     [f"fixture: main 1.0.1 args=[print] cwd={self.work}"], err)
                    self.assertEqual(tree_digest(self.bundle), before)
                    self.assertEqual(self.siblings(), [])
                    if stream == "archive":
                        # The download was asked for and refused before a byte came.
                        self.assertEqual(sum(self.download_bytes().values()), 0, self.download_bytes())
                    else:
                        self.assertFalse(any(p.endswith(".tar.gz") for p in served), served)

    # The archive's download follows its redirects under the same rule as the probe and the
    # feed, and its line names the refused redirect as theirs do.
    def test_the_archive_refusal_line_names_the_refused_redirect(self):
        _, _, err, target = self.redirected_run("archive", "http")
        self.assertEqual(self.refusals(err), [
            REFUSAL_LINES["archive"] + f"unsupported URL (a redirect from https to http was refused: {target})"])


if __name__ == "__main__":
    unittest.main()
