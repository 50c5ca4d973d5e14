"""https data tasks against a server whose certificate a test authority signed. The fixture runs
in a private mount namespace where the authority's directory (its certificate and the
`openssl rehash` link) stands in for /etc/ssl/certs, the one store the session trusts: a
certificate for the host is accepted, the server name is sent, a certificate for another name
or one nobody signed is refused, the environment cannot add trust, a redirect to http is
refused, and a network library that cannot be loaded fails the request, not the process."""

import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import tavrel_test

FIXTURE = os.path.join(tavrel_test.BUILD_DIR, "bin", "url_fetch_fixture")
BODY = "app.version=2.1\napp.revision=7\n"
UNTRUSTED = "-1200 An SSL error has occurred and a secure connection to the server cannot be made. "


def openssl(*arguments, cwd):
    result = subprocess.run(["openssl", *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"openssl {' '.join(arguments)} failed:\n{result.stdout}")


def make_certificates(directory):
    """A test authority, certificates it signs for localhost and 127.0.0.1 and for another name,
    a self-signed one, and a trust directory holding the authority as /etc/ssl/certs would."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=tavrel test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=directory)
    for name, names in (("host", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.example")):
        with open(os.path.join(directory, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", cwd=directory)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=directory)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", "self.key", "-out", "self.pem",
            cwd=directory)
    trust = os.path.join(directory, "certs")
    os.mkdir(trust)
    shutil.copy(os.path.join(directory, "ca.pem"), os.path.join(trust, "tavrel-test-authority.pem"))
    shutil.copy(os.path.join(directory, "ca.pem"), os.path.join(trust, "ca-certificates.crt"))
    openssl("rehash", trust, cwd=directory)
    return trust


class Server:
    """An HTTP server on 127.0.0.1, behind TLS with `certificate` unless it is None; it records
    the server name each handshake asked for."""

    def __init__(self, certificate=None, routes=None):
        self.certificate = certificate
        self.routes = routes or {}
        self.server_names = []

    def __enter__(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                status, headers, body = owner.routes.get(self.path, (404, [], b""))
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value.replace("{port}", str(owner.port)))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def log_message(self, *args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        if self.certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certificate)
            context.sni_callback = lambda connection, name, _: self.server_names.append(name)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True,
                                                      do_handshake_on_connect=False)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def url(self, host, path):
        return f"{'https' if self.certificate else 'http'}://{host}:{self.port}{path}"

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


def fetch(url, *, mounts=(), env=None):
    """Runs the fixture on `url` in a private mount namespace with each (source, target) of
    `mounts` bound in place; returns its fields."""
    script = "".join(f'mount --bind "${2 * i + 1}" "${2 * i + 2}" && ' for i in range(len(mounts)))
    arguments = [part for mount in mounts for part in mount]
    command = ["unshare", "--map-root-user", "--mount", "sh", "-c", script + f'exec "${2 * len(mounts) + 1}" "${2 * len(mounts) + 2}"',
               "sh", *arguments, FIXTURE, url]
    result = tavrel_test.run(command, env=env or tavrel_test.clean_env(), timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"the fixture failed with status {result.returncode}:\n{result.stdout}{result.stderr}")
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def can_make_mount_namespaces():
    try:
        return subprocess.run(["unshare", "--map-root-user", "--mount", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@unittest.skipUnless(can_make_mount_namespaces(), "needs unprivileged user and mount namespaces")
class HttpsSession(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.trust = make_certificates(self.tmp)
        self.trusted_store = [(self.trust, "/etc/ssl/certs")]

    def pem(self, name):
        return os.path.join(self.tmp, f"{name}.pem"), os.path.join(self.tmp, f"{name}.key")

    def test_a_certificate_the_store_trusts_is_accepted_for_its_host(self):
        routes = {"/metadata.properties": (200, [], BODY.encode())}
        with Server(self.pem("host"), routes) as server:
            for host, server_name in (("localhost", "localhost"), ("127.0.0.1", None)):
                with self.subTest(host=host):
                    del server.server_names[:]
                    fields = fetch(server.url(host, "/metadata.properties"), mounts=self.trusted_store)
                    self.assertEqual(fields["error"], "none")
                    self.assertEqual(fields["status"], "200")
                    self.assertEqual(fields["body"], BODY.replace("\n", "\\n"))
                    # A name is sent for the server to choose its certificate; an address is not.
                    self.assertEqual(server.server_names, [server_name])

    def test_certificates_that_are_refused(self):
        cases = [
            ("other", "localhost", "(SSL: no alternative certificate subject name matches target host name 'localhost')"),
            ("other", "127.0.0.1", "(SSL: no alternative certificate subject name matches target host name '127.0.0.1')"),
            ("self", "localhost", "(SSL certificate problem: self-signed certificate)"),
        ]
        for certificate, host, detail in cases:
            with self.subTest(certificate=certificate, host=host), \
                    Server(self.pem(certificate), {"/m": (200, [], BODY.encode())}) as server:
                fields = fetch(server.url(host, "/m"), mounts=self.trusted_store)
                self.assertEqual(fields["error"], UNTRUSTED + detail)
                self.assertEqual(fields["status"], "none")
                self.assertEqual(fields["body"], "none")

    def test_the_environment_adds_no_trust(self):
        env = tavrel_test.clean_env(SSL_CERT_DIR=self.trust, SSL_CERT_FILE=os.path.join(self.tmp, "ca.pem"))
        with Server(self.pem("host"), {"/m": (200, [], BODY.encode())}) as server:
            fields = fetch(server.url("localhost", "/m"), env=env)
        self.assertEqual(fields["error"], UNTRUSTED + "(SSL certificate problem: unable to get local issuer certificate)")

    def test_conflicting_lengths_are_refused_as_over_http(self):
        routes = {"/m": (200, [("Content-Length", "3")], BODY.encode())}  # and the server's own, 31
        with Server(self.pem("host"), routes) as server:
            fields = fetch(server.url("localhost", "/m"), mounts=self.trusted_store)
        self.assertEqual((fields["error"], fields["status"], fields["body"]),
                         ("-1 unknown error (Conflicting Content-Length headers)", "200", "none"))

    def test_a_redirect_from_https_to_http_is_refused(self):
        with Server(None, {"/m": (200, [], BODY.encode())}) as plain:
            target = plain.url("127.0.0.1", "/m")
            routes = {"/m": (302, [("Location", target)], b"")}
            with Server(self.pem("host"), routes) as secure:
                fields = fetch(secure.url("localhost", "/m"), mounts=self.trusted_store)
        self.assertEqual(fields["error"], f"-1002 unsupported URL (a redirect from https to http was refused: {target})")
        self.assertEqual(fields["status"], "302")

    def test_without_the_network_library_requests_fail_and_the_process_goes_on(self):
        libcurl = os.path.realpath("/lib/x86_64-linux-gnu/libcurl.so.4")
        self.assertTrue(os.path.exists(libcurl), libcurl)
        hidden = [(os.devnull, libcurl)]
        with Server(self.pem("host"), {"/m": (200, [], BODY.encode())}) as secure, \
                Server(None, {"/m": (200, [], BODY.encode())}) as plain:
            for url in (secure.url("localhost", "/m"), plain.url("127.0.0.1", "/m")):
                with self.subTest(url=url):
                    fields = fetch(url, mounts=hidden)
                    self.assertRegex(fields["error"], r"^-1 unknown error \(the network library could not be loaded: "
                                                      r".*libcurl\.so\.4.*\)$")
                    self.assertEqual((fields["status"], fields["body"]), ("none", "none"))


if __name__ == "__main__":
    unittest.main()
