"""Helpers of the installer tests: the fixture application packed as a GUI bundle (named
"Café", with an icon, a window class and an update feed) and as a console bundle (named "Tally
Tool"), both packaged with tavrel-pack package; a loopback server for an update site; a list of
every path under a folder; and the Exec line of a desktop entry split as the desktop splits it."""

import functools
import hashlib
import http.server
import os
import plistlib
import shutil
import struct
import tempfile
import threading
import zlib

import tavrel_test

HERE = os.path.dirname(os.path.abspath(__file__))
GUI_IDENTIFIER = "org.example.cafe"
CONSOLE_IDENTIFIER = "org.example.tally"
# The class the JDK's toolkit gives the fixture's windows: its main class, dots made dashes.
WINDOW_CLASS = "firstinstall-Main"
MAINTAINER = "Test Publisher <publisher@example.org>"


def run_ok(command, timeout=300, **options):
    result = tavrel_test.run(command, timeout=timeout, **options)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed with status {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def png(width, height):
    """A PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\x00" + b"\xd0\x60\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def fixture_jar(directory):
    classes = os.path.join(directory, "classes")
    javac = os.path.join(tavrel_test.JDK_HOME, "bin", "javac")
    jar = os.path.join(tavrel_test.JDK_HOME, "bin", "jar")
    run_ok([javac, "--release", "8", "-Xlint:-options", "-d", classes,
            os.path.join(HERE, "fixture", "firstinstall", "Main.java")])
    path = os.path.join(directory, "fixture.jar")
    run_ok([jar, "--create", "--file", path, "-C", classes, "."])
    return path


def set_plist(bundle, **values):
    path = os.path.join(bundle, "Contents", "Info.plist")
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    plist.update(values)
    with open(path, "wb") as f:
        plistlib.dump(plist, f)


def package(bundle, out):
    """Runs tavrel-pack package; returns the paths of the download, the installer and the .deb."""
    result = run_ok([tavrel_test.PACK, "package", "--bundle", bundle, "--out", out, "--maintainer", MAINTAINER],
                    timeout=600)
    files = sorted(os.listdir(out))
    download = [f for f in files if f.endswith("-linux-x86_64.tar.gz")]
    installer = [f for f in files if f.endswith("-linux-x86_64.sh")]
    deb = [f for f in files if f.endswith("_amd64.deb")]
    assert len(download) == len(installer) == len(deb) == 1, (files, result.stdout)
    return [os.path.join(out, name) for name in (download[0], installer[0], deb[0])]


class SiteServer:
    """Serves a folder on a loopback port (names %-decoded) until stop()."""

    def __init__(self, root):
        handler = functools.partial(_QuietHandler, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Release:
    """Made once per test module: the GUI bundle 1.0.1 packaged, 1.0.2 published into a site
    served on a loopback port, and the console bundle 1.0.1 packaged."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavrel-installer-release-")
        self.site = os.path.join(self.root, "site")
        os.mkdir(self.site)
        self.server = SiteServer(self.site)
        jar = fixture_jar(self.root)
        self.key = os.path.join(self.root, "update.key")
        run_ok([tavrel_test.PACK, "generate-key", "--out", self.key])
        self.icon = os.path.join(self.root, "icon.png")
        with open(self.icon, "wb") as f:
            f.write(png(48, 48))
        # Packed into a folder of another name: what users see is named after CFBundleName.
        self.gui = os.path.join(self.root, "build", "cafe-build.app")
        run_ok([tavrel_test.PACK, "bundle", "--out", self.gui, "--name", "Café", "--identifier", GUI_IDENTIFIER,
                "--version", "1.0", "--revision", "1", "--main-class", "firstinstall.Main", "--jar", jar,
                "--modules", "java.base,java.desktop", "--icon", self.icon,
                "--feed-url", f"http://127.0.0.1:{self.server.port}/appcast.xml",
                "--public-key", self.key + ".pub"])
        self.gui_files = package(self.gui, os.path.join(self.root, "gui-out"))
        self.gui_new = os.path.join(self.root, "new", "cafe-build.app")
        shutil.copytree(self.gui, self.gui_new, symlinks=True)
        set_plist(self.gui_new, CFBundleVersion="1.0.2", CFBundleShortVersionString="1.0.2")
        run_ok([tavrel_test.PACK, "publish", "--bundle", self.gui_new, "--site", self.site, "--key", self.key])
        self.console = os.path.join(self.root, "build", "tally.app")
        run_ok([tavrel_test.PACK, "bundle", "--out", self.console, "--name", "Tally Tool", "--console",
                "--identifier", CONSOLE_IDENTIFIER, "--version", "2.0", "--revision", "0",
                "--main-class", "firstinstall.Main", "--jar", jar, "--modules", "java.base,java.desktop"])
        self.console_files = package(self.console, os.path.join(self.root, "console-out"))

    def remove(self):
        self.server.stop()
        shutil.rmtree(self.root, ignore_errors=True)


_release = None


def release():
    global _release
    if _release is None:
        _release = Release()
    return _release


def remove_release():
    if _release is not None:
        _release.remove()


def tree(folder):
    """Every path under `folder` (relative, with the kind of each), sorted."""
    paths = []
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            kind = "link" if os.path.islink(path) else "dir" if os.path.isdir(path) else "file"
            paths.append((os.path.relpath(path, folder), kind))
    return sorted(paths)


def tree_digest(bundle):
    """A digest of every name, mode, link target and content under `bundle`, without the
    first-start markers that an install over an installed copy leaves for the next start."""
    digest = hashlib.sha256()
    for relative, _ in tree(bundle):
        if relative.startswith(os.path.join("Contents", ".tavrel-first-start")):
            continue
        path = os.path.join(bundle, relative)
        status = os.lstat(path)
        digest.update(f"{relative}\0{status.st_mode:o}\0".encode())
        if os.path.islink(path):
            digest.update(os.readlink(path).encode())
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def entry_values(path):
    """The keys of a desktop entry's [Desktop Entry] group, with string escapes undone."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            key, _, value = line.partition("=")
            out, i = "", 0
            while i < len(value):
                if value[i] == "\\" and i + 1 < len(value):
                    out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i + 1])
                    i += 2
                else:
                    out += value[i]
                    i += 1
            values[key] = out
    return values


def exec_words(exec_value):
    """An Exec value split into words as the Desktop Entry Specification says: double-quoted
    arguments with \\", \\`, \\$ and \\\\ escaped inside, field codes (%F) dropped with no files,
    "%%" a percent sign."""
    words, word, quoted, i, in_word = [], "", False, 0, False
    while i < len(exec_value):
        c = exec_value[i]
        if quoted:
            if c == "\\" and i + 1 < len(exec_value) and exec_value[i + 1] in '"`$\\':
                word += exec_value[i + 1]
                i += 2
                continue
            if c == '"':
                quoted = False
            else:
                word += c
        elif c == '"':
            quoted, in_word = True, True
        elif c == " ":
            if in_word:
                words.append(word)
            word, in_word = "", False
        else:
            word += c
            in_word = True
        i += 1
    if in_word:
        words.append(word)
    result = []
    for w in words:
        if w in ("%F", "%f", "%U", "%u"):
            continue
        result.append(w.replace("%%", "%"))
    return result
