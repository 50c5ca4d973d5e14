"""A hostile update server for the end-to-end tests: plain sockets on 127.0.0.1 that answer each
path with a chosen misbehaviour (a reset in the middle of the body, a body that drips, a body far
too large, redirects that loop or leave HTTP, a Content-Length that lies), optionally behind TLS
with a certificate nobody trusts. Everything it starts is bounded: it accepts a limited number
of connections, stops serving after a fixed lifetime, and joins every thread when it closes."""

import os
import socket
import ssl
import struct
import subprocess
import threading
import time

CHUNK = 64 * 1024


class Reply:
    """An ordinary answer. `length` is the Content-Length to announce: None for the true length,
    "omit" for none (the body then ends when the connection closes), or a number that may lie."""

    def __init__(self, status=200, body=b"", length=None, headers=()):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.length = length
        self.headers = list(headers)

    def serve(self, connection, server):
        extra = list(self.headers)
        if self.length != "omit":
            extra.append(("Content-Length", str(len(self.body) if self.length is None else self.length)))
        connection.sendall(head(self.status, extra) + self.body)


class Redirect(Reply):
    """A 302 to `location`; a callable location is given the server, so it can name its port."""

    def __init__(self, location):
        super().__init__(302)
        self.location = location

    def serve(self, connection, server):
        location = self.location(server) if callable(self.location) else self.location
        connection.sendall(head(302, [("Location", location), ("Content-Length", "0")]))


class ResetMidBody:
    """Announces the whole body, sends the first `sent` bytes of it, then resets the connection."""

    def __init__(self, body, sent):
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.sent = sent

    def serve(self, connection, server):
        connection.sendall(head(200, [("Content-Length", str(len(self.body)))]) + self.body[:self.sent])
        time.sleep(0.2)  # lets the client read the part, so that it is cut off mid-body
        # A zero linger time makes close send RST instead of an orderly end of stream.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Drip:
    """Announces `length` bytes and sends one byte every `interval` seconds, until the client
    goes away or the server stops."""

    def __init__(self, length=4096, interval=1.0):
        self.length = length
        self.interval = interval

    def serve(self, connection, server):
        connection.sendall(head(200, [("Content-Length", str(self.length))]))
        for _ in range(self.length):
            if server.stopping.wait(self.interval):
                return
            connection.sendall(b"a")
            server.count_sent(1)


class Huge:
    """A body of `size` bytes, announced in Content-Length or not, sent as fast as the client
    takes it; the server counts what it sent."""

    def __init__(self, size, announced):
        self.size = size
        self.announced = announced

    def serve(self, connection, server):
        headers = [("Content-Length", str(self.size))] if self.announced else []
        connection.sendall(head(200, headers))
        chunk = b"app.padding=" + b"x" * (CHUNK - 13) + b"\n"
        remaining = self.size
        while remaining > 0 and not server.stopping.is_set():
            piece = chunk[:remaining]
            connection.sendall(piece)
            server.count_sent(len(piece))
            remaining -= len(piece)


def head(status, headers):
    lines = [f"HTTP/1.1 {status} Hostile", "Content-Type: text/plain", "Connection: close"]
    lines += [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


class HostileServer:
    """`with HostileServer(routes) as server:` answers GET requests for `routes[path]` (one of
    the behaviours above); any other path gets 404. `requests()` lists the paths asked for, in
    order. With `tls` (a certificate and key file pair) every connection is TLS first; failed
    handshakes are counted in `tls_failures()`. At most `max_connections` are served, and
    nothing is served after `lifetime` seconds."""

    def __init__(self, routes, *, tls=None, max_connections=40, lifetime=240.0):
        self.routes = dict(routes)
        self.stopping = threading.Event()
        self._tls = tls
        self._max_connections = max_connections
        self._lifetime = lifetime
        self._lock = threading.Lock()
        self._requests = []
        self._tls_failures = 0
        self._bytes_sent = 0
        self._over_limit = 0
        self._threads = []
        self._connections = []

    def url(self, path):
        scheme = "https" if self._tls else "http"
        return f"{scheme}://127.0.0.1:{self.port}{path}"

    def requests(self):
        with self._lock:
            return list(self._requests)

    def tls_failures(self):
        with self._lock:
            return self._tls_failures

    def bytes_sent(self):
        with self._lock:
            return self._bytes_sent

    def over_limit(self):
        with self._lock:
            return self._over_limit

    def count_sent(self, count):
        with self._lock:
            self._bytes_sent += count

    def __enter__(self):
        self._context = None
        if self._tls:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(*self._tls)
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(16)
        self._socket.settimeout(0.05)
        self.port = self._socket.getsockname()[1]
        self._deadline = time.monotonic() + self._lifetime
        self._acceptor = threading.Thread(target=self._accept, name="hostile-accept", daemon=True)
        self._acceptor.start()
        return self

    def _accept(self):
        served = 0
        while not self.stopping.is_set() and time.monotonic() < self._deadline:
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if served >= self._max_connections:
                with self._lock:
                    self._over_limit += 1
                connection.close()
                continue
            served += 1
            connection.settimeout(10)
            thread = threading.Thread(target=self._serve, args=(connection,), name="hostile-serve",
                                      daemon=True)
            with self._lock:
                self._connections.append(connection)
                self._threads.append(thread)
            thread.start()

    def _serve(self, connection):
        try:
            if self._context:
                try:
                    connection = self._context.wrap_socket(connection, server_side=True)
                except (ssl.SSLError, OSError):
                    with self._lock:
                        self._tls_failures += 1
                    return
                with self._lock:
                    self._connections.append(connection)
            path = read_request_path(connection)
            if path is None:
                return
            with self._lock:
                self._requests.append(path)
            self.routes.get(path, Reply(404, b"")).serve(connection, self)
        except OSError:
            pass  # the client went away: expected of most behaviours here
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def __exit__(self, *exc):
        self.stopping.set()
        self._acceptor.join(timeout=10)
        self._socket.close()
        with self._lock:
            threads = list(self._threads)
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        alive = []
        for thread in threads:
            thread.join(timeout=10)
            if thread.is_alive():
                alive.append(thread)
        if self._acceptor.is_alive() or alive:
            raise AssertionError(f"the hostile server left {len(alive)} connection threads running")


def read_request_path(connection, limit=64 * 1024):
    """The path of the request line, or None when no whole request head arrives."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > limit:
            return None
        piece = connection.recv(4096)
        if not piece:
            return None
        data += piece
    parts = data.split(b"\r\n", 1)[0].split(b" ")
    if len(parts) != 3 or parts[0] != b"GET":
        return None
    return parts[1].decode("latin-1")


class RefusedPort:
    """A port on 127.0.0.1 where connections are refused: bound for the life of the `with`
    block but never listening, so no other program can take it meanwhile."""

    def __enter__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        return self

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def __exit__(self, *exc):
        self._socket.close()


def self_signed_certificate(directory):
    """A certificate for 127.0.0.1 that no authority signed, and its key, made now in
    `directory` (never kept in the source tree). Returns (certificate path, key path)."""
    certificate = os.path.join(directory, "certificate.pem")
    key = os.path.join(directory, "key.pem")
    result = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                             "-keyout", key, "-out", certificate],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"openssl could not make a certificate:\n{result.stdout.decode(errors='replace')}")
    return certificate, key
