"""The online-update figures: what the aggressive-update version probe adds to a start (a bundle
whose feed lies on a loopback HTTP or HTTPS server, against the same bundle without the probe),
next to one fetch of the same file from the same server by `curl` in a fresh process, in wall
time, and against one libcurl fetch in-process in instructions; and what one update-check
request costs the Java thread that makes it."""

import concurrent.futures
import os
import plistlib
import shutil
import ssl
import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from tavrel_bench import callgrind

FEED_PATH = "/updates/appcast.xml"
METADATA_PATH = "/updates/metadata.properties"

APPCAST = """<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrel="https://quenmar.dev/tavrel/appcast">
  <channel>
    <title>Bench</title>
    <item>
      <title>Version 1.0.0</title>
      <tavrel:version>1.0.0</tavrel:version>
    </item>
  </channel>
</rss>
"""

# The same version as the bundles (1.0, revision 0): the probe finds nothing newer and the
# application starts.
METADATA = "app.version=1.0\napp.revision=0\n"


class LoopbackServer:
    """Serves the feed and its metadata on 127.0.0.1, one connection per request; behind TLS
    when given a (certificate, key) pair."""

    def __init__(self, certificate=None):
        self.files = {FEED_PATH: APPCAST.encode(), METADATA_PATH: METADATA.encode()}
        self.certificate = certificate

    def url(self, path):
        return f"{'https' if self.certificate else 'http'}://{'localhost' if self.certificate else '127.0.0.1'}:{self.port}{path}"

    def __enter__(self):
        files = self.files

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body or b"")))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body or b"")
                self.close_connection = True

            def log_message(self, *args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        if self.certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certificate)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)



def _openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=60)


def test_authority(directory):
    """A test authority and a certificate it signs for localhost: returns the server's
    (certificate, key) and a folder that holds the authority as /etc/ssl/certs would (hash links
    for the launcher, ca-certificates.crt for curl)."""
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench authority",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-keyout", "ca.key", "-out", "ca.pem", cwd=directory)
    with open(os.path.join(directory, "host.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "host.key",
             "-out", "host.csr", cwd=directory)
    _openssl("x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-days", "2", "-extfile", "host.ext", "-out", "host.pem", cwd=directory)
    trust = os.path.join(directory, "certs")
    os.mkdir(trust)
    for name in ("bench-authority.pem", "ca-certificates.crt"):
        shutil.copy(os.path.join(directory, "ca.pem"), os.path.join(trust, name))
    _openssl("rehash", trust, cwd=directory)
    return (os.path.join(directory, "host.pem"), os.path.join(directory, "host.key")), trust


def trusting(trust, command):
    """`command` run in a private mount namespace where `trust` stands in for /etc/ssl/certs."""
    return ["unshare", "--map-root-user", "--mount", "sh", "-c", 'mount --bind "$0" /etc/ssl/certs && exec "$@"',
            trust, *command]


def can_trust_a_test_authority():
    try:
        return subprocess.run(["unshare", "--map-root-user", "--mount", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def curl_command(url):
    """The peer of the probe: one fetch of the same file by curl, in a fresh process."""
    return ["curl", "--silent", "--show-error", "--fail", "--output", "/dev/null", "-H", "Cache-Control: no-cache",
            url]


def probe_bundles(builder, server, tag=""):
    """Two bundles of the Hello application with the update framework and a feed on the
    loopback server, one in aggressive-update mode (the probe runs before the application)
    and one without it."""
    common = ["--link-runtime", "--version", "1.0", "--revision", "0", "--feed-url", server.url(FEED_PATH)]
    plain = builder.bundle(f"ProbeOff{tag}", "hello", "bench.Hello", common)
    probing = builder.bundle(f"ProbeOn{tag}", "hello", "bench.Hello", [*common, "--aggressive-updates"])
    return plain, probing


def check_bundle(builder, server):
    """A bundle of the check-loop application with the update framework but without a feed in
    its Info.plist: every request then ends on the main thread at once with a message on
    standard error, and no request starts a download, however many the loop makes."""
    bundle = builder.bundle("CheckLoop", "checkloop", "bench.CheckLoop",
                            ["--link-runtime", "--feed-url", server.url(FEED_PATH)])
    plist_path = os.path.join(bundle.app, "Contents", "Info.plist")
    with open(plist_path, "rb") as f:
        plist = plistlib.load(f)
    plist.pop("TavrelFeedURL", None)
    with open(plist_path, "wb") as f:
        plistlib.dump(plist, f)
    return bundle


def check_request_nanoseconds(bundle, env, runs):
    """Runs the check loop `runs` times; returns the per-run medians of a single request (main
    thread idle before it) and of a request in a burst, in nanoseconds."""
    singles, bursts = [], []
    for _ in range(runs):
        result = subprocess.run(bundle.command(), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120)
        values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
        if result.returncode != 0 or "single_ns" not in values:
            raise RuntimeError(f"the check loop failed (status {result.returncode}): {result.stdout[-1000:]}")
        singles.append(int(values["single_ns"]))
        bursts.append(int(values["burst_ns"]))
    return singles, bursts


def count_in_function(command, env, functions, timeout=600):
    """The instructions that `command` executes inside `functions` (symbol names or patterns,
    callees included, each counted in the threads that run it), counted by callgrind with
    collection off everywhere else. No function may call another of the list."""
    with tempfile.TemporaryDirectory(prefix="tavrel-bench-cg-") as work:
        out = os.path.join(work, "callgrind.out")
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", "--dump-instr=no", "--collect-atstart=no",
             *[f"--toggle-collect={function}" for function in functions], f"--callgrind-out-file={out}",
             *command],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError(f"callgrind of {command[0]} failed (status {result.returncode}):\n"
                               + result.stderr.decode(errors="replace")[-2000:])
        return callgrind.total_of(out)


# The probe on the main thread, and the data task's worker thread, which runs the request.
PROBE_FUNCTIONS = ["tavrel::run_version_probe()", "*run_data_task*", "*load_on_thread*"]


def probe_instruction_counts(builder, server, fetcher, env, runs):
    """Instruction counts of the probe against one fetch, taken in one run of the bench: the
    probe in a start of Hello in aggressive-update mode (its own function on the main thread and
    the request's worker thread), with the data task alone (the worker thread) beside it; the
    fetch program's first libcurl fetch alone (libcurl loaded and set up before it); and
    libcurl's load, which the probe pays too, on a thread of its own."""
    # Valgrind makes a run last longer than the first automatic check's ten seconds; the delay
    # is set beyond the run, as it is for a real start.
    common = ["--link-runtime", "--version", "1.0", "--revision", "0", "--feed-url", server.url(FEED_PATH),
              "--first-check-delay", "3600"]
    probing = builder.bundle("CountProbe", "hello", "bench.Hello", [*common, "--aggressive-updates"])
    metadata = server.url(METADATA_PATH)
    measures = {
        "probe": (probing.command(), PROBE_FUNCTIONS),
        "data task": (probing.command(), PROBE_FUNCTIONS[1:]),
        "fetch": ([fetcher, metadata, "0"], ["tavrel_bench_fetch"]),
        "curl load": ([fetcher, metadata, "0"], ["tavrel_bench_curl_load"]),
    }
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        jobs = [(name, pool.submit(count_in_function, command, env, functions))
                for name, (command, functions) in measures.items() for _ in range(runs)]
        counts = {}
        for name, future in jobs:
            counts.setdefault(name, []).append(future.result())
    return counts
