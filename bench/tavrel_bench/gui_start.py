"""Desktop applications as Debian ships them, from start to their first window painted, under a
private Xvfb: jEdit and Jmol, each packed with the default jlink runtime, without and with an
archive trained by running the application under a display of its own for a while
(--app-cds-seconds), on every JDK at hand (Debian's, and the newest other in /usr/lib/jvm, whose
runtime gets the JDK's ahead-of-time cache). A window counts as painted once it is mapped and a
capture of it (xwd) shows more than three colours, not the blank of a window the toolkit has
mapped but not yet drawn."""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

from . import subjects, timing
from .table import Row, section

JEDIT_JAR = "/usr/share/jedit/jedit.jar"
JEDIT_FOLDERS = ("modes", "keymaps", "macros", "properties", "startup", "doc")
# No settings folder, no edit server, no splash, no restored files: every run starts the same.
JEDIT_ARGS = ["-nosettings", "-noserver", "-nosplash", "-norestore"]
JMOL_JAR = "/usr/share/jmol/Jmol.jar"
# The training runs this long before it is asked to end: both are up within a few seconds.
TRAINING_SECONDS = "20"
POLL = 0.01


class VirtualDisplay:
    """A private Xvfb for the life of a `with` block (it picks its display number itself)."""

    def __enter__(self):
        reader, writer = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-noreset",
                                         "-screen", "0", "1280x1024x24"], pass_fds=[writer],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader, "rb") as pipe:
            number = pipe.readline().decode().strip()
        if not number.isdigit():
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


def _colours(xwd):
    """How many distinct pixel values an xwd capture (ZPixmap, 32 bits a pixel) holds, up to 4."""
    header_size, = struct.unpack(">I", xwd[:4])
    ncolors, = struct.unpack(">I", xwd[76:80])
    pixels = xwd[header_size + 12 * ncolors:]
    seen = set()
    for offset in range(0, len(pixels) - 3, 4 * 97):  # a sample spread over the whole window
        seen.add(pixels[offset:offset + 4])
        if len(seen) > 3:
            break
    return len(seen)


def first_window_painted(command, env, timeout=120):
    """Seconds from starting `command` until one of its windows is mapped and painted; the
    application is then ended with its process group."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = start + timeout
        while time.perf_counter() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with status {process.returncode} before its window")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10).stdout.split()
            for window in found:
                capture = subprocess.run(["xwd", "-silent", "-id", window.decode()], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10).stdout
                if len(capture) > 100 and _colours(capture) > 3:
                    return time.perf_counter() - start
            time.sleep(POLL)
        raise RuntimeError(f"no window of {command[0]} was painted within {timeout} s")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=10)


def _pack(pack, out, jdk, extra, training_args):
    arguments = [pack, "bundle", "--out", out, "--runtime", jdk, *extra]
    if training_args is not None:
        arguments += ["--app-cds-seconds", TRAINING_SECONDS, "--app-cds-timeout", "120", "--app-cds", *training_args]
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
    if result.returncode != 0:
        raise RuntimeError(f"packing {out} failed:\n{result.stdout[-2000:]}")
    trained = "The class-data archive is in the bundle" in result.stdout
    macos = os.path.join(out, "Contents", "MacOS")
    return os.path.join(macos, os.listdir(macos)[0]), trained


def _applications(work):
    """name -> (tavrel-pack options, arguments of every run), for what is installed."""
    found = {}
    if os.path.exists(JEDIT_JAR):
        resources = os.path.join(work, "jedit-resources")
        os.makedirs(resources, exist_ok=True)
        for name in JEDIT_FOLDERS:
            if os.path.exists(os.path.join("/usr/share/jedit", name)) and not os.path.lexists(os.path.join(resources, name)):
                os.symlink(os.path.join("/usr/share/jedit", name), os.path.join(resources, name))
        found["jEdit"] = (["--name", "jEdit", "--jar", JEDIT_JAR, "--resources", resources], JEDIT_ARGS)
    if os.path.exists(JMOL_JAR):
        found["Jmol"] = (["--name", "Jmol", "--jar", JMOL_JAR, "--option=-Xmx512m"], [])
    return found


def rows(builder, env, rounds, wall_rows):
    title = "Window applications to their first window painted"
    if not (shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("xwd")):
        return [section(title), Row("window applications", "not available", note="needs Xvfb, xdotool and xwd")]
    work = tempfile.mkdtemp(prefix="gui-", dir=builder.work)
    applications = _applications(work)
    if not applications:
        return [section(title), Row("window applications", "not available",
                                    note="neither jEdit nor Jmol (Debian's jedit, jmol) is installed")]
    jdks = [builder.jdk] + [jdk for jdk in [subjects.newer_jdk()] if jdk]
    # Debian's JDK trains a dynamic archive, JDK 25 and later their ahead-of-time cache.
    targets = {builder.jdk: 0.75}
    result = []
    with VirtualDisplay() as display:
        display_env = dict(env, DISPLAY=display.name)
        for jdk in jdks:
            version = subjects.feature_version(jdk)
            jedit_limit = targets.get(jdk, 0.55 if (version or 0) >= 25 else None)
            for name, (options, arguments) in applications.items():
                plain, _ = _pack(builder.pack, os.path.join(work, f"{name}{version}.app"), jdk, options, None)
                trained, has_archive = _pack(builder.pack, os.path.join(work, f"{name}{version}Trained.app"), jdk,
                                             options, arguments)
                label = f"{name} on JDK {version}"
                if not has_archive:
                    result += [section(label), Row(f"{label}: --app-cds-seconds", "wrote no archive (see its output)")]
                    continue
                commands = {"tavrel, jlink": [plain, *arguments],
                            "tavrel --app-cds-seconds, jlink": [trained, *arguments]}
                times = timing.interleaved(commands, rounds, display_env, measure=first_window_painted)
                result += wall_rows(label, times, [
                    ("tavrel --app-cds-seconds, jlink", "tavrel, jlink", jedit_limit if name == "jEdit" else None,
                     "trained under a display of its own for " + TRAINING_SECONDS + " s"),
                ], rounds, what="time to its first window painted")
    return result
