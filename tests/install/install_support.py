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
# The removal marker that a staged version carries beside its first-start marker until its
# first start has been recorded.
PREPARED_MARKER = ".tavrel-first-start.new"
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


def publish_next_version(root, old, key):
    """Version 1.0.2 of the bundle `old`, a copy with only its version changed, published with
    `key` into ROOT/site; returns the new bundle, the site and its archive."""
    new = os.path.join(root, "new", "App.app")
    os.mkdir(os.path.dirname(new))
    shutil.copytree(old, new, symlinks=True)
    set_version(new, "1.0.2")
    site = os.path.join(root, "site")
    os.mkdir(site)
    _run([tavrel_test.PACK, "publish", "--bundle", new, "--site", site, "--key", key])
    return new, site, os.path.join(site, "App-1.0.2.tar.gz")


def without_parts(site, key):
    """The site as an earlier publish wrote it: the feed names no manifest (signed again with
    `key`) and the parts are gone, so installations download the full archive."""
    path = os.path.join(site, "appcast.xml")
    with open(path) as f:
        feed = f.read()
    body = re.sub(r"\s*<tavrel:manifest [^>]*/>", "", feed[:feed.rindex("<!-- tavrel-feed-signature: ")])
    with open(path, "w") as f:
        f.write(body + f"<!-- tavrel-feed-signature: {sign(key, body.encode())} -->\n")
    for folder in ("blobs", "deltas", "manifests"):
        shutil.rmtree(os.path.join(site, folder), ignore_errors=True)


class Release:
    """Built once per test run: `old` (1.0.1) and `new` (1.0.2) bundles, the site with 1.0.2
    published for a feed on `port` as an archive alone (`site`) and with its parts
    (`parts_site`), and the key."""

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
        self.new, self.site, self.archive = publish_next_version(self.root, self.old, self.key)
        self.parts_site = os.path.join(self.root, "parts-site")
        shutil.copytree(self.site, self.parts_site)
        without_parts(self.site, self.key)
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
    first-start markers: two trees with the same digest are the same version."""
    digest = hashlib.sha256()
    for root, folders, files in os.walk(bundle):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, bundle)
            if relative in (os.path.join("Contents", MARKER), os.path.join("Contents", PREPARED_MARKER)):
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


def content_size(archive_bytes):
    """The bytes of the regular files in a gzip tar, as publish declares them; 0 when it is none."""
    import io
    import tarfile
    try:
        with tarfile.open(fileobj=io.BytesIO(archive_bytes), mode="r:gz") as archive:
            return sum(member.size for member in archive.getmembers() if member.isfile())
    except (tarfile.TarError, OSError, EOFError):
        return 0


def republish(release, site, archive_bytes, unpacked_size=content_size):
    """Writes into `site` the release's feed, its enclosure replaced by `archive_bytes` (named as
    the release's archive), with the archive and the feed signed again by the release's key.
    The enclosure declares `unpacked_size` bytes of content (by default the archive's own), or,
    with None, none at all, as a feed published before sizes were declared."""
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
    if callable(unpacked_size):
        unpacked_size = unpacked_size(archive_bytes)
    declared = "" if unpacked_size is None else f' tavrel:unpackedSize="{unpacked_size}"'
    body = re.sub(r' tavrel:unpackedSize="\d+"', declared, body, count=1)
    signed = body + f"<!-- tavrel-feed-signature: {sign(release.key, body.encode())} -->\n"
    with open(os.path.join(site, "appcast.xml"), "w") as f:
        f.write(signed)
    shutil.copy(os.path.join(release.site, "metadata.properties"), site)


def send_file_head(handler, path):
    """Answers a GET of the file at `path`, honouring a "bytes=N-" range as a resuming client asks
    for it (206), else the whole file (200); returns the body still to be written."""
    with open(path, "rb") as f:
        data = f.read()
    start = 0
    match = re.fullmatch(r"bytes=(\d+)-", handler.headers.get("Range") or "")
    if match and int(match.group(1)) < len(data):
        start = int(match.group(1))
        handler.send_response(206)
        handler.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
    else:
        handler.send_response(200)
    handler.send_header("Content-Length", str(len(data) - start))
    handler.end_headers()
    return data[start:]


class SiteServer:
    """Serves a site directory on 127.0.0.1:`port` under /site/, with range requests. With
    `cut_after` set, the first download of an archive stops after that many bytes (the
    connection is closed). With `hold_after` set, the first download of an archive sends that
    many bytes, sets `holding` and sends nothing more until the server ends (then the
    connection is closed). `requests` lists (path, Range header) in order."""

    def __init__(self, root, port):
        self.root = root
        self.port = port
        self.cut_after = None
        self.hold_after = None
        self.holding = threading.Event()
        self._ending = threading.Event()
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
                body = send_file_head(self, path)
                if outer.cut_after is not None and path.endswith(".tar.gz"):
                    cut, outer.cut_after = outer.cut_after, None
                    self.wfile.write(body[:cut])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if outer.hold_after is not None and path.endswith(".tar.gz"):
                    held, outer.hold_after = outer.hold_after, None
                    self.wfile.write(body[:held])
                    self.wfile.flush()
                    outer.holding.set()
                    outer._ending.wait()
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
        self._ending.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


# ---- https, redirects and held downloads ----
#
# The launcher trusts the system's certificate store (/etc/ssl/certs, both the bundle file and
# the hashed links) and nothing else, so a test that serves https makes its own CA trusted the
# way a system would: the launcher runs in a private mount namespace where a folder holding only
# the test CA is mounted over /etc/ssl/certs. Nothing of the product is changed for it.

SYSTEM_CERTS = "/etc/ssl/certs"


def make_test_ca(directory):
    """Writes into `directory` a CA made for this run and a server certificate it signed for
    127.0.0.1 and localhost; returns (certs, server_cert, server_key), where `certs` is a folder
    laid out like /etc/ssl/certs that trusts the test CA alone."""
    certs = os.path.join(directory, "certs")
    os.makedirs(certs)
    ca_key = os.path.join(directory, "ca.key")
    ca_cert = os.path.join(certs, "ca-certificates.crt")
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=tavrel install test CA",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    server_key = os.path.join(directory, "server.key")
    request = os.path.join(directory, "server.csr")
    _run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", server_key, "-out", request, "-subj", "/CN=127.0.0.1"])
    extensions = os.path.join(directory, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=critical,CA:FALSE\n")
    server_cert = os.path.join(directory, "server.crt")
    _run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
          "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
          "-extfile", extensions, "-out", server_cert])
    # The hashed links that a TLS library looking certificates up by subject needs.
    _run(["openssl", "rehash", certs])
    return certs, server_cert, server_key


def trusting(certs, command):
    """`command` run where `certs` stands in for /etc/ssl/certs: in a mount namespace of its own
    (private propagation, so the host's mounts never change). The folder and the command go as
    arguments, never through the shell's parser."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f'mount --bind "$0" {SYSTEM_CERTS} && exec "$@"', certs, *command]


def trusting_problem(certs):
    """Why `trusting` cannot work here (no permission for a mount namespace or a bind mount), or
    None when it does: the command inside sees the test CA in place of the system's store."""
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    check = ["sh", "-c", f'test -f {SYSTEM_CERTS}/ca-certificates.crt && '
                         f'cmp -s "$0" {SYSTEM_CERTS}/ca-certificates.crt',
             os.path.join(certs, "ca-certificates.crt")]
    result = tavrel_test.run(trusting(certs, check), timeout=30)
    if result.returncode != 0:
        return "unshare -m with a bind mount over /etc/ssl/certs is not permitted here " \
               f"({(result.stderr.strip().splitlines() or ['no message'])[-1]})"
    return None


class ArchiveHold:
    """Holds the archive downloads of a RoutedSiteServer. The first sends `at` bytes of its body;
    the rest goes in pieces of `piece` bytes, one for each `allow_piece()`,
    or all at once after `release()`. A later download sends no body before `release()`. `news`
    (an Event the test may share with other sources of news) is set at every archive request,
    every piece sent and the end of the first download's connection."""

    def __init__(self, at, piece=16384, news=None):
        self.at = at
        self.piece = piece
        self.news = news or threading.Event()
        self.pieces_sent = 0
        self.first_ended = False  # the first download's answer is over: all sent, or the client left
        self.used = False
        self._condition = threading.Condition()
        self._released = False
        self._allowed = 0

    def release(self):
        with self._condition:
            self._released = True
            self._condition.notify_all()

    def allow_piece(self):
        with self._condition:
            self._allowed += 1
            self._condition.notify_all()

    def _wait_turn(self, pieces):
        """Server side: until the test releases the download (or, with `pieces`, lets one more
        piece go); False once released."""
        with self._condition:
            self._condition.wait_for(lambda: self._released or (pieces and self._allowed > 0))
            if self._released:
                return False
            self._allowed -= 1
            return True

    def serve(self, wfile, body):
        """Writes `body`, the answer to an archive request, as the hold allows."""
        self.news.set()
        if self.used:
            self._wait_turn(False)
            wfile.write(body)
            return
        self.used = True
        try:
            wfile.write(body[:self.at])
            wfile.flush()
            self.news.set()
            sent = self.at
            while sent < len(body) and self._wait_turn(True):
                wfile.write(body[sent:sent + self.piece])
                wfile.flush()
                sent += self.piece
                self.pieces_sent += 1
                self.news.set()
            wfile.write(body[sent:])
        finally:
            self.first_ended = True
            self.news.set()


class RoutedSiteServer:
    """Serves a site directory on 127.0.0.1:`port` (0: a free port, read back from `port` once
    started) under /site/ and, the same files, under /moved/, with range requests; over TLS with
    `tls` (a server-side ssl.SSLContext). `redirects` maps a request path to the Location of a
    302 answer. `hold` (an ArchiveHold) holds archive downloads. `requests` lists
    (path, Range header) in order."""

    FOLDERS = ("/site/", "/moved/")

    def __init__(self, root, port, tls=None):
        self.root = root
        self.port = port
        self.tls = tls
        self.redirects = {}
        self.hold = None
        self.requests = []

    def archive_requests(self):
        return [(path, r) for path, r in self.requests if path.endswith(".tar.gz")]

    def __enter__(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                if outer.tls is not None:
                    self.request.do_handshake()  # here, on the connection's thread
                super().setup()

            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("Range")))
                location = outer.redirects.get(self.path)
                if location is not None:
                    self.send_response(302)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                folder = next((f for f in outer.FOLDERS if self.path.startswith(f)), None)
                path = os.path.join(outer.root, self.path[len(folder):]) if folder else ""
                if not path or not os.path.isfile(path):
                    self.send_error(404)
                    return
                body = send_file_head(self, path)
                if outer.hold is not None and path.endswith(".tar.gz"):
                    outer.hold.serve(self.wfile, body)
                else:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                connection, address = self.socket.accept()
                if outer.tls is not None:
                    # The handshake waits for the handler's thread: a client that stalls in it
                    # must not stop the server from accepting others.
                    connection = outer.tls.wrap_socket(connection, server_side=True,
                                                       do_handshake_on_connect=False)
                return connection, address

            def handle_error(self, request, client_address):
                pass  # a refused certificate or a client that went away; the test looks at the rest

        held = _held_listeners.get(self.port)
        if held is None:
            self.server = Server(("127.0.0.1", self.port), Handler)
            self.port = self.server.server_address[1]
        else:
            self.server = Server(("127.0.0.1", self.port), Handler, bind_and_activate=False)
            self.server.socket.close()
            self.server.socket = held.dup()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        if self.hold is not None:
            self.hold.release()  # a held download ends with the server
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def server_tls(cert, key):
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class SecureRelease:
    """The release of `Release` for a feed at https://127.0.0.1:`port`, made once per run: a
    test CA and its server certificate, `old` (1.0.1), `aggressive` (1.0.1 packed with
    --aggressive-updates), `new` (1.0.2) published from it into `site`, and the key."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavrel-install-https-")
        self.port = held_port()
        self.feed_url = f"https://127.0.0.1:{self.port}{FEED}"
        self.certs, self.server_cert, self.server_key = make_test_ca(os.path.join(self.root, "tls"))
        self.key = os.path.join(self.root, "update.key")
        _run([tavrel_test.PACK, "generate-key", "--out", self.key])
        jar = fixture_jar(self.root)

        def bundle(name, *extra):
            path = os.path.join(self.root, name, "App.app")
            os.mkdir(os.path.dirname(path))
            _run([tavrel_test.PACK, "bundle", "--out", path, "--name", "App", "--identifier", IDENTIFIER,
                  "--version", "1.0", "--revision", "1", "--main-class", "installfixture.Main",
                  "--jar", jar, "--modules", "java.base", "--feed-url", self.feed_url,
                  "--public-key", self.key + ".pub", *extra])
            return path
        self.old = bundle("old")
        self.aggressive = bundle("aggressive", "--aggressive-updates")
        self.new, self.site, self.archive = publish_next_version(self.root, self.old, self.key)
        self.parts_site = os.path.join(self.root, "parts-site")
        shutil.copytree(self.site, self.parts_site)
        without_parts(self.site, self.key)
        self.old_digest = tree_digest(self.old)
        self.aggressive_digest = tree_digest(self.aggressive)
        self.new_digest = tree_digest(self.new)

    def tls(self):
        return server_tls(self.server_cert, self.server_key)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
