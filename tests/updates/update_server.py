"""Test fixtures of the update tests: a local HTTP server on 127.0.0.1 that serves chosen
responses (status, body, delay) by path and records every request with its headers, a server
that accepts connections and never answers, and helpers that pack bundles for the updater and
read the updater's log lines from standard error."""

import os
import plistlib
import socket
import subprocess
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import tavrel_test

LOG_PREFIX = "[quenmar.tavrel:updater] "


class Response:
    """An answer; with `gate` (a threading.Event) it waits until the test sets the gate (at most
    60 s), so that a test can act while the client waits for it."""

    def __init__(self, status=200, body=b"", delay=0.0, content_type="text/plain", gate=None):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.delay = delay
        self.content_type = content_type
        self.gate = gate


class UpdateServer:
    """`with UpdateServer() as server:` serves `server.routes[path]` (a Response) for GET; any
    other path gets 404. `server.requests` lists (path, headers) of every request, in order."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self._lock = threading.Lock()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def paths(self):
        with self._lock:
            return [path for path, _ in self.requests]

    def headers_of(self, path):
        with self._lock:
            return [headers for p, headers in self.requests if p == path]

    def __enter__(self):
        fixture = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with fixture._lock:
                    fixture.requests.append((self.path, {k.lower(): v for k, v in self.headers.items()}))
                    response = fixture.routes.get(self.path, Response(404, b""))
                if response.delay:
                    time.sleep(response.delay)
                if response.gate is not None:
                    response.gate.wait(60)
                try:
                    self.send_response(response.status)
                    self.send_header("Content-Type", response.content_type)
                    self.send_header("Content-Length", str(len(response.body)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(response.body)
                except OSError:
                    pass  # the client went away mid-answer, as a launcher that exits does
                self.close_connection = True

            def log_message(self, *args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


class SilentServer:
    """Accepts connections on 127.0.0.1 and reads what arrives, but never answers; `accepted`
    counts the connections."""

    def __init__(self):
        self.accepted = 0
        self._stop = threading.Event()
        self._connections = []

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def __enter__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.05)
        self.port = self._socket.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def _serve(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            self._connections.append(connection)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=10)
        for connection in self._connections:
            connection.close()
        self._socket.close()


def dummy_jar(directory):
    """A jar with nothing in it, for bundles whose launcher never starts Java."""
    path = os.path.join(directory, "empty.jar")
    with zipfile.ZipFile(path, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
    return path


def pack_bundle(directory, *, name="Probe", version="2.1", revision="7", feed_url=None,
                aggressive=False, console=False, launcher=tavrel_test.TEST_LAUNCHER,
                main_class="fixture.Main", jar=None, check_interval=None, framework=True, extra=()):
    """Packs a bundle into `directory`/NAME.app and returns the path of its launcher. With
    `framework` false the update framework that --feed-url ships is removed again, which is the
    only way to have aggressive-update mode without the framework."""
    out = os.path.join(directory, f"{name}.app")
    # --unchecked: the dummy jar holds no main class.
    arguments = ["bundle", "--link-runtime", "--unchecked", "--out", out, "--name", name, "--main-class", main_class,
                 "--jar", jar or dummy_jar(directory), "--version", version, "--revision", revision]
    if launcher is not None:
        arguments += ["--launcher", launcher]
    if feed_url is not None:
        # The first automatic check at once, so that tests see it without waiting.
        arguments += ["--feed-url", feed_url, "--first-check-delay", "0"]
    if check_interval is not None:
        arguments += ["--check-interval", str(check_interval)]
    if aggressive:
        arguments.append("--aggressive-updates")
    if console:
        arguments.append("--console")
    arguments += list(extra)
    tavrel_test.pack(*arguments)
    if not framework:
        os.remove(os.path.join(out, "Contents", "Frameworks", "libtavrel-update.so"))
    macos = os.path.join(out, "Contents", "MacOS")
    executables = [f for f in os.listdir(macos) if os.access(os.path.join(macos, f), os.X_OK)]
    if len(executables) != 1:
        raise AssertionError(f"expected one launcher in {macos}, found {executables}")
    return os.path.join(macos, executables[0])


def info_plist_path(launcher):
    return os.path.join(os.path.dirname(os.path.dirname(launcher)), "Info.plist")


def edit_info_plist(launcher, **values):
    """Sets (or, with None, removes) keys of the bundle's Info.plist after packing."""
    path = info_plist_path(launcher)
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    for key, value in values.items():
        if value is None:
            plist.pop(key, None)
        else:
            plist[key] = value
    with open(path, "wb") as f:
        plistlib.dump(plist, f)


def updater_env(**extra):
    return tavrel_test.clean_env(TAVREL_LOG_STDERR="1", **extra)


def log_lines(stderr):
    """The updater's log lines, without their prefix, in order."""
    return [line[len(LOG_PREFIX):] for line in stderr.splitlines() if line.startswith(LOG_PREFIX)]


class LineReader:
    """Reads a child's standard error on a thread, so that a test can wait for a line while the
    child runs; `text()` is everything read so far."""

    def __init__(self, stream):
        self._stream = stream
        self._lines = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in iter(self._stream.readline, ""):
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._lines.append(None)
            self._changed.notify_all()

    def text(self):
        with self._changed:
            return "".join(line for line in self._lines if line is not None)

    def wait_for(self, predicate, timeout):
        """Waits until predicate(text so far) holds or the stream ends; returns whether it held."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                text = "".join(line for line in self._lines if line is not None)
                if predicate(text):
                    return True
                remaining = deadline - time.monotonic()
                if (self._lines and self._lines[-1] is None) or remaining <= 0:
                    return False
                self._changed.wait(remaining)

    def join(self, timeout):
        self._thread.join(timeout)


def start(launcher, env, arguments=()):
    """Starts the launcher with stdin closed and stdout/stderr piped as text."""
    return subprocess.Popen([launcher, *arguments], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
