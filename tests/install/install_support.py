"""Helpers of the install tests: a release made once per run (a key, version 1.0.1 packed with a
small runtime of its own, version 1.0.2 published from it into a site directory), a loopback
server for that site that answers range requests and can cut a download short, a digest of a
bundle's whole tree, and signatures made with the test's own key (through openssl), so that a
test can publish signed feeds and archives that the publisher would refuse to write."""

import base64
import hashlib
import http.server
import os
import plistlib
import re
import shutil
import socket
import subprocess
import tempfile
import threading

import tavrel_test

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTIFIER = "org.example.installfixture"
MARKER = ".tavrel-first-start"
FEED = "/site/appcast.xml"

_release = None


def _run(command, timeout=300):
    result = tavrel_test.run(command, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed:\n{result.stdout}{result.stderr}")
    return result


def fixture_jar(directory):
    classes = os.path.join(directory, "classes")
    sources = [os.path.join(HERE, "fixture", "installfixture", "Main.java")]
    javac = os.path.join(tavrel_test.JDK_HOME, "bin", "javac")
    jar = os.path.join(tavrel_test.JDK_HOME, "bin", "jar")
    _run([javac, "--release", "8", "-Xlint:-options", "-cp", tavrel_test.LAUNCHER_JAR, "-d", classes, *sources])
    path = os.path.join(directory, "fixture.jar")
    _run([jar, "--create", "--file", path, "-C", classes, "."])
    return path


def set_version(bundle, version):
    path = os.path.join(bundle, "Contents", "Info.plist")
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    plist["CFBundleVersion"] = version
    plist["CFBundleShortVersionString"] = version
    with open(path, "wb") as f:
        plistlib.dump(plist, f)


# Listening sockets held for the whole run, by port. The feed URL is burned into the bundles
# before any server runs, and every test serves on that port again; a port that was only probed
# as free could be taken by another program between two tests, so it stays bound here instead.
_held_listeners = {}


def held_port():
    """A loopback port that stays bound and listening for the rest of the run."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    _held_listeners[port] = listener
    return port


class Release:
    """Built once per test run: `old` (1.0.1) and `new` (1.0.2) bundles, the site with 1.0.2
    published for a feed on `port`, and the key."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavrel-install-release-")
        self.port = held_port()
        self.key = os.path.join(self.root, "update.key")
        _run([tavrel_test.PACK, "generate-key", "--out", self.key])
        jar = fixture_jar(self.root)
        self.old = os.path.join(self.root, "old", "App.app")
        os.mkdir(os.path.dirname(self.old))
        _run([tavrel_test.PACK, "bundle", "--out", self.old, "--name", "App", "--identifier", IDENTIFIER,
              "--version", "1.0", "--revision", "1", "--main-class", "installfixture.Main",
              "--jar", jar, "--modules", "java.base",
              "--feed-url", f"http://127.0.0.1:{self.port}{FEED}", "--public-key", self.key + ".pub"])
        self.new = os.path.join(self.root, "new", "App.app")
        os.mkdir(os.path.dirname(self.new))
        shutil.copytree(self.old, self.new, symlinks=True)
        set_version(self.new, "1.0.2")
        self.site = os.path.join(self.root, "site")
        os.mkdir(self.site)
        _run([tavrel_test.PACK, "publish", "--bundle", self.new, "--site", self.site, "--key", self.key])
        self.archive = os.path.join(self.site, "App-1.0.2.tar.gz")
        self.old_digest = tree_digest(self.old)
        self.new_digest = tree_digest(self.new)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def release():
    global _release
    if _release is None:
        _release = Release()
    return _release


def remove_release():
    if _release is not None:
        _release.remove()


def tree_digest(bundle):
    """A digest of every name, kind, mode, link target and content under `bundle`, without the
    first-start marker: two trees with the same digest are the same version."""
    digest = hashlib.sha256()
    for root, folders, files in os.walk(bundle):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, bundle)
            if relative == os.path.join("Contents", MARKER):
                continue
            status = os.lstat(path)
            digest.update(f"{relative}\0{status.st_mode:o}\0".encode())
            if os.path.islink(path):
                digest.update(os.readlink(path).encode())
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def sign(key_file, data):
    """The Ed25519 signature of `data` by the secret key file (base64 of libsodium's 64-byte
    key: the 32-byte seed, then the public key), in base64."""
    with open(key_file) as f:
        seed = base64.b64decode(f.read().strip())[:32]
    with tempfile.TemporaryDirectory() as directory:
        der = os.path.join(directory, "key.der")
        with open(der, "wb") as f:
            f.write(bytes.fromhex("302e020100300506032b657004220420") + seed)
        pem = os.path.join(directory, "key.pem")
        _run(["openssl", "pkey", "-inform", "DER", "-in", der, "-out", pem])
        message = os.path.join(directory, "message")
        with open(message, "wb") as f:
            f.write(data)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", message],
                                   stdout=subprocess.PIPE, check=True, timeout=60).stdout
    return base64.b64encode(signature).decode()


def republish(release, site, archive_bytes):
    """Writes into `site` the release's feed, its enclosure replaced by `archive_bytes` (named as
    the release's archive), with the archive and the feed signed again by the release's key."""
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(release.site, "appcast.xml")) as f:
        feed = f.read()
    body = feed[:feed.rindex("<!-- tavrel-feed-signature: ")]
    name = os.path.basename(release.archive)
    with open(os.path.join(site, name), "wb") as f:
        f.write(archive_bytes)
    body = re.sub(r'length="\d+"', f'length="{len(archive_bytes)}"', body, count=1)
    body = re.sub(r'tavrel:sha256="[0-9a-f]+"', f'tavrel:sha256="{hashlib.sha256(archive_bytes).hexdigest()}"',
                  body, count=1)
    body = re.sub(r'tavrel:edSignature="[^"]+"', f'tavrel:edSignature="{sign(release.key, archive_bytes)}"',
                  body, count=1)
    signed = body + f"<!-- tavrel-feed-signature: {sign(release.key, body.encode())} -->\n"
    with open(os.path.join(site, "appcast.xml"), "w") as f:
        f.write(signed)
    shutil.copy(os.path.join(release.site, "metadata.properties"), site)


class SiteServer:
    """Serves a site directory on 127.0.0.1:`port` under /site/, with range requests. With
    `cut_after` set, the first download of an archive stops after that many bytes (the
    connection is closed). `requests` lists (path, Range header) in order."""

    def __init__(self, root, port):
        self.root = root
        self.port = port
        self.cut_after = None
        self.requests = []

    def __enter__(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("Range")))
                path = os.path.join(outer.root, self.path[len("/site/"):]) if self.path.startswith("/site/") else ""
                if not path or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    data = f.read()
                start = 0
                match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
                if match and int(match.group(1)) < len(data):
                    start = int(match.group(1))
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(len(data) - start))
                self.end_headers()
                body = data[start:]
                if outer.cut_after is not None and path.endswith(".tar.gz"):
                    cut, outer.cut_after = outer.cut_after, None
                    self.wfile.write(body[:cut])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client killed mid-download resets its connection; that is the test

        held = _held_listeners.get(self.port)
        if held is None:
            self.server = Server(("127.0.0.1", self.port), Handler)
        else:
            # A copy of the held socket: closing this server leaves the port bound for the next.
            self.server = Server(("127.0.0.1", self.port), Handler, bind_and_activate=False)
            self.server.socket.close()
            self.server.socket = held.dup()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)
