"""What the built launcher carries: the reserved area in its own section, the names it exports, and
a single static initialiser (the parse of the launch configuration), so nothing else runs before
the record is complete."""

import os
import re
import subprocess
import unittest

from tavrel_test import LAUNCHER, TEST_LAUNCHER, UPDATE_FRAMEWORK


def output(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, check=True, text=True, timeout=30).stdout


def defined_names(archive):
    path = output("g++", f"-print-file-name={archive}").strip()
    listed = subprocess.run(["nm", "--defined-only", path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, timeout=60).stdout
    return {line.split()[-1] for line in listed.split("\n") if len(line.split()) == 3}


def runtime_functions():
    """The functions that the static archives of the libraries linked in define (their local ones
    too): the C++ and C runtimes' when the launcher carries them, and pugixml's, whose XPath part
    constructs an empty node set at load and registers its destructor, which frees nothing. Their
    static objects are the libraries', not the launcher's, and behave as they do in the shared
    libraries (their destructors are held back as every library's are)."""
    names = defined_names("libpugixml.a")
    if "libstdc++.so" not in output("readelf", "-d", LAUNCHER):
        for archive in ("libstdc++.a", "libc_nonshared.a"):
            names |= defined_names(archive)
    return names


class LauncherBinaryTest(unittest.TestCase):

    def test_reserved_area_is_a_section_of_its_own_with_the_unburned_fill(self):
        for binary in (LAUNCHER, TEST_LAUNCHER):
            with self.subTest(binary=binary):
                content = subprocess.run(["objcopy", "-O", "binary", "--only-section=.tavrel_config",
                                          binary, "/dev/stdout"], stdout=subprocess.PIPE, check=True,
                                         timeout=30).stdout
                self.assertEqual(content, b"_" * 16463 + b"\0")

    def test_exports_its_data_and_entry_points_by_name(self):
        exported = output("nm", "-D", "-C", "--defined-only", LAUNCHER)
        # The native method's table is data and the method code: the JVM binds them by name.
        for name, kind in (("tavrel::data", None), ("JLI_MemAlloc", None), ("methods", "D"),
                           ("methods_size", "D"),
                           ("Java_quenmar_tavrel_updater_OnlineUpdater_nCheckForUpdates", "T"),
                           ("tavrel::bail(char const*, ...)", None),
                           ("tavrel::show_alert(char const*, char const*)", None),
                           ("tavrel::run_cocoa_event_loop()", None),
                           ("tavrel::setup_updater(bool, bool, bool)", None),
                           ("tavrel::check_for_updates()", None), ("TavrelUpdateListener", None)):
            with self.subTest(name=name):
                self.assertRegex(exported, r"(?m) " + (kind + " " if kind else "") + re.escape(name) + r"($|\W)")

    def test_links_no_library_that_it_loads_when_first_used(self):
        # libplist, libcurl and GTK are loaded when an Info.plist, a download or a dialog first
        # needs them, so that a system without them still starts applications, and every
        # launch does not pay for loading them.
        needed = [line for line in output("readelf", "-d", LAUNCHER).split("\n") if "(NEEDED)" in line]
        self.assertTrue(any("libjvm.so" in line for line in needed), needed)
        for library in ("libplist", "libcurl", "libgtk", "libgdk", "libglib"):
            with self.subTest(library=library):
                self.assertFalse([line for line in needed if library in line])

    @unittest.skipIf(os.environ.get("TAVREL_SANITIZE"), "a sanitizer build links the shared C++ runtime")
    def test_needs_no_newer_c_library_than_the_runtime_and_unwinder_do(self):
        # The C++ runtime linked in names arc4random (C library 2.36) for std::random_device; a
        # local definition stands in, so that a bundle still starts where the C library is 2.35
        # (the unwinder's _dl_find_object) and the JDK's runtime (2.34 for Debian's) has what it
        # needs.
        for binary in (LAUNCHER, UPDATE_FRAMEWORK):
            with self.subTest(binary=os.path.basename(binary)):
                versions = set(re.findall(r"\(GLIBC_([0-9.]+)\)", output("objdump", "-T", binary)))
                self.assertTrue(versions, binary)
                newest = max(versions, key=lambda v: tuple(int(part) for part in v.split(".")))
                self.assertLessEqual(tuple(int(part) for part in newest.split(".")), (2, 35), sorted(versions))
                self.assertNotIn(" arc4random", output("nm", "-D", "--defined-only", binary))

    @unittest.skipIf(os.environ.get("TAVREL_SANITIZE"),
                     "a sanitizer build adds the runtime's own constructor to every object file")
    def test_the_only_static_initialiser_is_that_of_the_process_entry(self):
        symbols = output("nm", LAUNCHER).split("\n")
        # GCC may move an initialiser's rarely taken path (the damaged block's bail) into a
        # ".cold" fragment of the same function; that is no initialiser of its own.
        runtime = runtime_functions()
        initialisers = sorted(line.split()[-1] for line in symbols
                              if "_GLOBAL__sub_I_" in line and not line.endswith(".cold")
                              and line.split()[-1] not in runtime)
        self.assertEqual(initialisers, ["_GLOBAL__sub_I_process_entry.cpp"])

    def test_the_only_exit_time_destructor_is_that_of_the_record(self):
        # Any static object with a destructor (function-local ones included) registers it with
        # __cxa_atexit; exit may run on any thread, so only the record may do so. The platform
        # layer's own __cxa_atexit, which holds such destructors back, is the registration itself.
        callers = set()
        function = None
        for line in output("objdump", "-d", "--no-show-raw-insn", LAUNCHER).split("\n"):
            if line.endswith(">:"):
                function = line.split("<", 1)[1][:-2]
            elif "__cxa_atexit" in line and ("call" in line or "jmp" in line) and not function.endswith("@plt") \
                    and function != "__cxa_atexit":
                callers.add(function)
        self.assertEqual(callers - runtime_functions(), {"_GLOBAL__sub_I_process_entry.cpp"})


if __name__ == "__main__":
    unittest.main()
