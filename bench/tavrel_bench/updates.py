"""The online-update figures: what the aggressive-update version probe adds to a start (a bundle
whose feed lies on a loopback HTTP server, against the same bundle without the probe), next to
one plain fetch of the same file from the same server with libcurl, in-process, in wall time and
in instructions; what the URL session's TLS set-up adds to an https probe; and what one
update-check request costs the Java thread that makes it."""

import concurrent.futures
import os
import plistlib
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
    """Serves the feed and its metadata on 127.0.0.1, one connection per request."""

    def __init__(self):
        self.files = {FEED_PATH: APPCAST.encode(), METADATA_PATH: METADATA.encode()}

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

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
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)



def libcurl_fetch(fetcher, url, env):
    """One run of the in-process fetch program: seconds to load libcurl, to initialise it, of
    its first fetch and of a later fetch (each on a new connection)."""
    result = subprocess.run([fetcher, url, "3"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    if result.returncode != 0 or "fetch_us" not in values:
        raise RuntimeError(f"{fetcher} failed (status {result.returncode}): {result.stderr[-1000:]}")
    return {key[:-3]: int(value) / 1e6 for key, value in values.items()}


def probe_bundles(builder, server):
    """Two bundles of the Hello application with the update framework and a feed on the
    loopback server, one in aggressive-update mode (the probe runs before the application)
    and one without it."""
    common = ["--link-runtime", "--version", "1.0", "--revision", "0", "--feed-url", server.url(FEED_PATH)]
    plain = builder.bundle("ProbeOff", "hello", "bench.Hello", common)
    probing = builder.bundle("ProbeOn", "hello", "bench.Hello", [*common, "--aggressive-updates"])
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
PROBE_FUNCTIONS = ["tavrel::run_version_probe()",
                   "std::thread::_State_impl<*url_session_data_task*>::_M_run()"]


def probe_instruction_counts(builder, server, fetcher, env, runs):
    """Instruction counts of the probe against one fetch, taken in one run of the bench: the
    probe in a start of Hello in aggressive-update mode (its own function on the main thread and
    the request's worker thread), with the data task alone (the worker thread) beside it; the
    fetch program's first libcurl fetch alone (libcurl loaded and set up before it, as the
    probe's client needs no loading for http); libcurl's load; and the URL session's TLS set-up,
    which an https probe adds."""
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
        "tls load": ([fetcher, "--tls-load"], ["tavrel_bench_tls_load"]),
    }
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        jobs = [(name, pool.submit(count_in_function, command, env, functions))
                for name, (command, functions) in measures.items() for _ in range(runs)]
        counts = {}
        for name, future in jobs:
            counts.setdefault(name, []).append(future.result())
    return counts


def tls_load_seconds(fetcher, env):
    """One run of the fetch program's TLS set-up: seconds to load libssl, initialise it and set
    up the trust store, in a fresh process."""
    result = subprocess.run([fetcher, "--tls-load"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    if result.returncode != 0 or "tls_load_us" not in values:
        raise RuntimeError(f"{fetcher} --tls-load failed (status {result.returncode}): {result.stderr[-1000:]}")
    return int(values["tls_load_us"]) / 1e6
