"""Data tasks behind a proxy. A forward proxy on loopback records every request it relays
(absolute-URI GETs, and CONNECT for https): with `http_proxy` or `https_proxy` naming it, a data
task goes through it and gets the right answer under the same bounds and redirect rules as a
direct one; a host that `no_proxy` names is reached directly; without proxy variables nothing
goes through the proxy."""

import http.client
import os
import select
import socket
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import tavrel_test
import test_https_session as https_session

FIXTURE = https_session.FIXTURE
BODY = "app.version=2.1\napp.revision=7\n"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")


def proxy_env(**variables):
    """The test's environment with no proxy variable but `variables`."""
    return tavrel_test.clean_env(**{**{name: None for name in PROXY_VARIABLES}, **variables})


class Served:
    """A loopback HTTP server on a thread, closed on leaving the block."""

    def start(self, handler, wrap=None):
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        if wrap:
            self._server.socket = wrap(self._server.socket)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


class Proxy(Served):
    """A forward proxy: relays absolute-URI GETs to http servers as their answers arrive, and
    tunnels CONNECT; `requests` holds (method, target) of each request it was asked."""

    def __init__(self):
        self.requests = []

    def __enter__(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.requests.append(("GET", self.path))
                self.close_connection = True
                target = urllib.parse.urlsplit(self.path)
                if target.scheme != "http" or not target.hostname:
                    self.send_error(400, "not an absolute http URI")
                    return
                headers = {name: value for name, value in self.headers.items()
                           if name.lower() not in ("proxy-connection", "connection")}
                upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
                try:
                    upstream.request("GET", target.path + (f"?{target.query}" if target.query else ""),
                                     headers=headers)
                    answer = upstream.getresponse()
                    self.send_response(answer.status, answer.reason)
                    for name, value in answer.getheaders():
                        if name.lower() not in ("connection", "transfer-encoding", "server", "date"):
                            self.send_header(name, value)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.flush()
                    while chunk := answer.read1(65536):
                        self.wfile.write(chunk)
                        self.wfile.flush()
                except (OSError, http.client.HTTPException):
                    pass
                finally:
                    upstream.close()

            def do_CONNECT(self):
                owner.requests.append(("CONNECT", self.path))
                self.close_connection = True
                host, _, port = self.path.rpartition(":")
                try:
                    upstream = socket.create_connection((host, int(port)), timeout=30)
                except (OSError, ValueError):
                    self.send_error(502)
                    return
                with upstream:
                    self.send_response(200, "Connection established")
                    self.end_headers()
                    self.wfile.flush()
                    ends = [self.connection, upstream]
                    while True:
                        ready, _, _ = select.select(ends, [], [], 30)
                        if not ready:
                            return
                        for end in ready:
                            data = end.recv(65536)
                            if not data:
                                return
                            (upstream if end is self.connection else self.connection).sendall(data)

            def log_message(self, *args):
                pass

        self.start(Handler)
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"


class Origin(Served):
    """An http server (behind TLS when `certificate` is given) answering from `routes`: path ->
    (status, headers, body). A route may announce a longer body than it sends and then hold the
    connection until the server closes (`stall`). `{port}` in a header value is the port of
    `ports[name]` or, alone, the server's own."""

    def __init__(self, routes, certificate=None, ports=None):
        self.routes = routes
        self.certificate = certificate
        self.ports = ports or {}
        self.requests = []
        self.released = threading.Event()

    def __enter__(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.requests.append(self.path)
                status, headers, body, *stall = owner.routes.get(self.path, (404, [], b""))
                self.send_response(status)
                for name, value in headers:
                    for port_name, port in owner.ports.items():
                        value = value.replace("{" + port_name + "}", str(port))
                    self.send_header(name, value.replace("{port}", str(owner.port)))
                if not any(name == "Content-Length" for name, _ in headers):
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                if stall:
                    owner.released.wait(60)
                self.close_connection = True

            def log_message(self, *args):
                pass

        wrap = None
        if self.certificate:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certificate)
            wrap = lambda sock: context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        self.start(Handler, wrap)
        return self

    def __exit__(self, *exc):
        self.released.set()
        super().__exit__(*exc)

    def url(self, host, path):
        return f"{'https' if self.certificate else 'http'}://{host}:{self.port}{path}"


def fetch(url, env, timeout="10", mounts=()):
    """The fixture's fields for a data task on `url` in `env`, in a private mount namespace with
    `mounts` bound when there are any."""
    if mounts:
        return https_session.fetch(url, mounts=mounts, env=env)
    result = tavrel_test.run([FIXTURE, url, timeout], env=env, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"the fixture failed with status {result.returncode}:\n{result.stdout}{result.stderr}")
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def answer(fields):
    return fields["error"], fields["status"], fields["body"]


OK = ("none", "200", BODY.replace("\n", "\\n"))


class HttpThroughProxy(unittest.TestCase):
    def test_http_proxy_carries_the_request_and_its_answer(self):
        with Proxy() as proxy, Origin({"/metadata.properties": (200, [], BODY.encode())}) as origin:
            url = origin.url("127.0.0.1", "/metadata.properties")
            for variable in ("http_proxy", "all_proxy", "ALL_PROXY"):
                with self.subTest(variable=variable):
                    del proxy.requests[:]
                    fields = fetch(url, proxy_env(**{variable: proxy.url}))
                    self.assertEqual(answer(fields), OK)
                    self.assertEqual(proxy.requests, [("GET", url)])
                    self.assertEqual(fields["libcurl"], "loaded")

    def test_a_host_that_no_proxy_names_is_reached_directly(self):
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}) as origin:
            cases = [
                ("no_proxy", "127.0.0.1"),
                ("NO_PROXY", "127.0.0.1"),
                ("no_proxy", "*"),
                ("no_proxy", "other.example, 127.0.0.1 ,third.example"),
                ("no_proxy", "LOCALHOST"),
                ("no_proxy", ".localhost"),
            ]
            for variable, value in cases:
                host = "localhost" if "localhost" in value.lower() else "127.0.0.1"
                with self.subTest(variable=variable, value=value):
                    del proxy.requests[:]
                    fields = fetch(origin.url(host, "/m"), proxy_env(http_proxy=proxy.url, **{variable: value}))
                    self.assertEqual(answer(fields), OK)
                    self.assertEqual(proxy.requests, [])

    def test_no_proxy_entries_that_do_not_name_the_host_leave_it_to_the_proxy(self):
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}) as origin:
            url = origin.url("localhost", "/m")
            for value in ("notlocalhost", "127.0.0.1", "", "*.localhost", "other.example"):
                with self.subTest(no_proxy=value):
                    del proxy.requests[:]
                    fields = fetch(url, proxy_env(http_proxy=proxy.url, no_proxy=value))
                    self.assertEqual(answer(fields), OK)
                    self.assertEqual(proxy.requests, [("GET", url)])

    def test_without_proxy_variables_the_task_goes_to_the_server_itself(self):
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}) as origin:
            # libcurl reads HTTP_PROXY for no http URL, nor https_proxy for an http one.
            for variables in ({}, {"HTTP_PROXY": proxy.url}, {"https_proxy": proxy.url}, {"http_proxy": ""}):
                with self.subTest(variables=variables):
                    fields = fetch(origin.url("127.0.0.1", "/m"), proxy_env(**variables))
                    self.assertEqual(answer(fields), OK)
            self.assertEqual(proxy.requests, [])

    def test_a_redirect_from_a_direct_host_to_one_behind_the_proxy_goes_through_the_proxy(self):
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}) as target:
            routes = {"/start": (302, [("Location", "http://localhost:{target}/m")], b"")}
            with Origin(routes, ports={"target": target.port}) as first:
                fields = fetch(first.url("127.0.0.1", "/start"), proxy_env(http_proxy=proxy.url, no_proxy="127.0.0.1"))
        self.assertEqual(answer(fields), OK)
        self.assertEqual(proxy.requests, [("GET", f"http://localhost:{target.port}/m")])

    def test_through_the_proxy_the_bounds_and_rules_of_a_direct_request_hold(self):
        hops = {f"/hop{n}": (302, [("Location", f"/hop{n + 1}")], b"") for n in range(12)}
        routes = {
            "/missing": (404, [], b"not here"),
            "/huge": (200, [("Content-Length", str(65 * 1024 * 1024))], b"", "stall"),
            "/stalls": (200, [("Content-Length", "100")], b"app.", "stall"),
            "/gopher": (302, [("Location", "gopher://127.0.0.1/")], b""),
            "/redirected": (301, [("Location", "/m")], b""),
            "/conflicting": (200, [("Content-Length", "31"), ("Content-Length", "3")], BODY.encode()),
            "/m": (200, [], BODY.encode()),
            **hops,
        }
        with Proxy() as proxy, Origin(routes) as origin:
            for path in ("/missing", "/huge", "/stalls", "/gopher", "/redirected", "/conflicting", "/hop0"):
                with self.subTest(path=path):
                    url = origin.url("127.0.0.1", path)
                    direct = fetch(url, proxy_env(), timeout="1")
                    del proxy.requests[:]
                    proxied = fetch(url, proxy_env(http_proxy=proxy.url), timeout="1")
                    self.assertEqual(answer(proxied), answer(direct))
                    self.assertNotEqual(proxy.requests, [])
                    if path == "/conflicting":
                        self.assertEqual(answer(direct), ("-1 unknown error (Conflicting Content-Length headers)",
                                                          "200", "none"))


@unittest.skipUnless(https_session.can_make_mount_namespaces(), "needs unprivileged user and mount namespaces")
class HttpsThroughProxy(tavrel_test.TemporaryDirectoryTestCase):
    def setUp(self):
        super().setUp()
        self.trusted_store = [(https_session.make_certificates(self.tmp), "/etc/ssl/certs")]

    def pem(self, name):
        return os.path.join(self.tmp, f"{name}.pem"), os.path.join(self.tmp, f"{name}.key")

    def test_https_goes_through_a_tunnel_with_the_servers_certificate_checked(self):
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}, self.pem("host")) as trusted, \
                Origin({"/m": (200, [], BODY.encode())}, self.pem("self")) as untrusted:
            for variable in ("https_proxy", "HTTPS_PROXY", "all_proxy"):
                with self.subTest(variable=variable):
                    del proxy.requests[:]
                    env = proxy_env(**{variable: proxy.url})
                    fields = fetch(trusted.url("localhost", "/m"), env, mounts=self.trusted_store)
                    self.assertEqual(answer(fields), OK)
                    self.assertEqual(proxy.requests, [("CONNECT", f"localhost:{trusted.port}")])
            fields = fetch(untrusted.url("localhost", "/m"), proxy_env(https_proxy=proxy.url), mounts=self.trusted_store)
            self.assertEqual(fields["error"], https_session.UNTRUSTED + "(SSL certificate problem: self-signed certificate)")
            self.assertEqual(fields["body"], "none")

    def test_through_the_proxy_no_redirect_leaves_https_for_http(self):
        # http -> https -> http: the second redirect comes from https and is refused, as it is
        # without a proxy.
        with Proxy() as proxy, Origin({"/m": (200, [], BODY.encode())}) as plain:
            end = plain.url("127.0.0.1", "/m")
            with Origin({"/m": (302, [("Location", end)], b"")}, self.pem("host")) as secure:
                start_routes = {"/start": (302, [("Location", secure.url("localhost", "/m"))], b"")}
                with Origin(start_routes) as start:
                    env = proxy_env(http_proxy=proxy.url, https_proxy=proxy.url)
                    fields = fetch(start.url("127.0.0.1", "/start"), env, mounts=self.trusted_store)
                    direct = fetch(start.url("127.0.0.1", "/start"), proxy_env(), mounts=self.trusted_store)
        refusal = f"-1002 unsupported URL (a redirect from https to http was refused: {end})"
        self.assertEqual((fields["error"], fields["status"], fields["body"]), (refusal, "302", "none"))
        self.assertEqual(answer(fields), answer(direct))
        self.assertEqual(plain.requests, [])
        self.assertEqual([method for method, _ in proxy.requests], ["GET", "CONNECT"])


if __name__ == "__main__":
    unittest.main()
