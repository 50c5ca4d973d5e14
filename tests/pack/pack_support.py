"""Helpers for tavrel-pack's end-to-end tests: run tavrel-pack with byte arguments, burn blocks
into copies of the built test launcher, and read back what the launcher or `show --json` saw."""

import json
import os
import shutil
import struct
import zipfile

import tavrel_test
from tavrel_test import JDK_HOME, PACK, TEST_LAUNCHER, run

AREA_SIZE = 16464


def pack_raw(*arguments, timeout=tavrel_test.DEFAULT_TIMEOUT):
    """Runs tavrel-pack; arguments may be bytes (for non-UTF-8 values). Returns the result."""
    return run([PACK, *arguments], timeout=timeout)


def area_offset(path):
    """The file offset of the `.tavrel_config` section, read from the ELF64 section headers (the
    fill also appears in the debug information, so searching for it is not enough)."""
    with open(path, "rb") as f:
        content = f.read()
    assert content[:4] == b"\x7fELF" and content[4] == 2 and content[5] == 1, f"{path} is not ELF64 LE"
    shoff, = struct.unpack_from("<Q", content, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", content, 0x3A)

    def section(index):
        name, _type, _flags, _addr, offset, size = struct.unpack_from("<IIQQQQ", content, shoff + index * shentsize)
        return name, offset, size

    _, names_offset, names_size = section(shstrndx)
    names = content[names_offset:names_offset + names_size]
    found = []
    for index in range(shnum):
        name, offset, size = section(index)
        if names[name:names.index(b"\0", name)] == b".tavrel_config":
            found.append((offset, size))
    assert len(found) == 1 and found[0][1] == AREA_SIZE, f"{path}: unexpected area sections {found}"
    return found[0][0]


def as_bytes(record):
    """The launcher and `show --json` write bytes as code points U+0000..U+00FF: undo that."""
    def convert(value):
        if isinstance(value, str):
            return value.encode("latin-1")
        if isinstance(value, list):
            return [convert(v) for v in value]
        return value
    return {key: convert(value) for key, value in record.items()}


def launcher_record(path, *arguments):
    """Runs a burned test launcher and returns the record it printed, strings as bytes."""
    result = run([path, *arguments], env=tavrel_test.clean_env(), timeout=30)
    assert result.returncode == 0, f"{path} failed with status {result.returncode}: {result.stderr}"
    return as_bytes(json.loads(result.stdout))


# `show --json` names the two flags without effect by their masks, the record by its fields.
SHOWN_FLAG_NAMES = {"unused_0x04": "flag_bit2", "unused_0x10": "flag_bit4"}


def shown_record(path):
    """`tavrel-pack show --json` of a launcher, strings as bytes, flags named as the record's."""
    result = pack_raw("show", path, "--json")
    assert result.returncode == 0, f"show failed with status {result.returncode}: {result.stderr}"
    shown = json.loads(result.stdout)
    assert "flag_bit2" not in shown and "flag_bit4" not in shown, shown
    return as_bytes({SHOWN_FLAG_NAMES.get(key, key): value for key, value in shown.items()})


def copy_test_launcher(directory, name="launcher"):
    path = os.path.join(directory, name)
    shutil.copy2(TEST_LAUNCHER, path)
    return path


# tavrel-pack looks the main class up in the jars: the main classes of the pack tests are in every
# jar that make_jar makes.
MAIN_CLASSES = ("org/sample/Main.class", "org/example/tool/Hello.class", "M.class", "org/first/Main.class",
                "org/second/Main.class", "a/B.class")


def make_jar(path, entry="hello.txt", manifest=None):
    """A small jar at `path`: one entry, the tests' main classes and, if given, a manifest."""
    with zipfile.ZipFile(path, "w") as jar:
        if manifest is not None:
            jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n" + manifest)
        jar.writestr(entry, "content of " + os.path.basename(path))
        for name in MAIN_CLASSES:
            jar.writestr(name, b"\xca\xfe\xba\xbe")
    return path


def compiled_jar(directory, source_text):
    """directory/tiny.jar, compiled with the JDK's javac from the one class tiny.Hello whose
    source is `source_text`."""
    source = os.path.join(directory, "src", "tiny", "Hello.java")
    os.makedirs(os.path.dirname(source))
    with open(source, "w") as f:
        f.write(source_text)
    classes = os.path.join(directory, "classes")
    jar = os.path.join(directory, "tiny.jar")
    for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes, source],
                    [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", jar, "-C", classes, "."]):
        result = run(command, timeout=60)
        assert result.returncode == 0, result.stderr
    return jar


def library_path_option():
    """The java.library.path option tavrel-pack burns in: the bundle's native folder, then the JDK's
    own default path, read here from what `java -XshowSettings:properties` shows (one entry a line)."""
    result = run([os.path.join(JDK_HOME, "bin", "java"), "-XshowSettings:properties", "-version"],
                 env=tavrel_test.clean_env(LD_LIBRARY_PATH=None), timeout=60)
    assert result.returncode == 0, result.stderr
    entries = []
    for line in result.stderr.splitlines():
        text = line.strip()
        if text.startswith("java.library.path = "):
            entries.append(text[len("java.library.path = "):])
        elif entries and line.startswith("        ") and " = " not in text:
            entries.append(text)
        elif entries:
            break
    assert entries, result.stderr
    return "-Djava.library.path=&&/../native:" + ":".join(entries)
