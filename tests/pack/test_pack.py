"""tavrel-pack end to end: blocks written by `block` and burned by `burn` into the built test
launcher read back exactly as burned, both by the launcher itself and by `show --json`;
refusals leave no output behind; `bundle` builds the bundle layout with a linked runtime."""

import os
import plistlib
import shutil
import stat
import struct
import unittest
import zlib

import tavrel_test
from tavrel_test import JDK_HOME, LAUNCHER_JAR, PACK, TEST_LAUNCHER, UPDATE_FRAMEWORK
from pack_support import (AREA_SIZE, area_offset, copy_test_launcher, library_path_option,
                          launcher_record, make_jar, pack_raw, shown_record)

ALL_OFF = dict(run_on_main_thread=False, console_app=False, flag_bit2=False,
               aggressive_updates=False, flag_bit4=False)
ALL_ON = dict(run_on_main_thread=True, console_app=True, flag_bit2=True,
              aggressive_updates=True, flag_bit4=True)

# name, `block` arguments, expected record (strings as bytes), expected raw flags byte.
ROUND_TRIPS = [
    ("flags 0x00", ["--flags", "0x00", "--main-class", "org.sample.Main"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"org.sample.Main", jvm_options=[], app_args=[]), 0x00),
    ("flags 0xE0", ["--flags", "0xE0", "--main-class", "M"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"M", jvm_options=[], app_args=[]), 0xE0),
    ("flags 0x1F", ["--flags", "31", "--main-class", "M"],
     dict(ALL_ON, stack_size=2097152, main_class=b"M", jvm_options=[], app_args=[]), 0x1F),
    ("named flags", ["--flags", "0x14", "--console", "--run-on-main-thread", "--aggressive-updates",
                     "--main-class", "M"],
     dict(ALL_ON, stack_size=2097152, main_class=b"M", jvm_options=[], app_args=[]), 0x1F),
    ("console only", ["--console", "--main-class", "M"],
     dict(ALL_OFF, console_app=True, stack_size=2097152, main_class=b"M", jvm_options=[], app_args=[]), 0x02),
    ("stack 8 MiB", ["--stack-size", "8388608", "--main-class", "M"],
     dict(ALL_OFF, stack_size=8388608, main_class=b"M", jvm_options=[], app_args=[]), 0x00),
    ("stack 32 KiB", ["--stack-size", "0x8000", "--main-class", "M"],
     dict(ALL_OFF, stack_size=32768, main_class=b"M", jvm_options=[], app_args=[]), 0x00),
    ("empty strings", ["--main-class=", "--option=", "--option=-Dx", "--option=", "--arg=", "--arg=y"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"", jvm_options=[b"", b"-Dx", b""], app_args=[b"", b"y"]), 0x00),
    ("values starting with a dash", ["--main-class", "M", "--option=-Xmx64m", "--option=--add-opens=a/b=c",
                                     "--arg=--open", "--arg=-", "--arg=--"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"M", jvm_options=[b"-Xmx64m", b"--add-opens=a/b=c"],
          app_args=[b"--open", b"-", b"--"]), 0x00),
    ("placeholders kept", ["--main-class", "M", "--option=-Dapp.dir=&&", "--option=&&", "--option=&&&",
                           "--arg=&&/x"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"M", jvm_options=[b"-Dapp.dir=&&", b"&&", b"&&&"],
          app_args=[b"&&/x"]), 0x00),
    ("non-ASCII bytes", [b"--main-class=caf\xc3\xa9.Main", b"--option=-Dname=\xff\x80\x01", b"--arg=\xe2\x82\xac"],
     dict(ALL_OFF, stack_size=2097152, main_class=b"caf\xc3\xa9.Main", jvm_options=[b"-Dname=\xff\x80\x01"],
          app_args=[b"\xe2\x82\xac"]), 0x00),
    ("255 options", ["--main-class", "M", *[f"--option=-Dopt{i}" for i in range(255)]],
     dict(ALL_OFF, stack_size=2097152, main_class=b"M",
          jvm_options=[f"-Dopt{i}".encode() for i in range(255)], app_args=[]), 0x00),
    ("255 arguments", ["--main-class", "M", *[f"--arg=a{i}" for i in range(255)]],
     dict(ALL_OFF, stack_size=2097152, main_class=b"M", jvm_options=[],
          app_args=[f"a{i}".encode() for i in range(255)]), 0x00),
]


class BlockAndBurn(tavrel_test.TemporaryDirectoryTestCase):

    def block(self, name, *arguments):
        path = os.path.join(self.tmp, name)
        result = pack_raw("block", "--out", path, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return path

    def burn(self, launcher, block, out):
        result = pack_raw("burn", "--launcher", launcher, "--block", block, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_blocks_read_back_exactly_as_burned(self):
        for name, arguments, expected, flags in ROUND_TRIPS:
            with self.subTest(name):
                block = self.block("block", *arguments)
                launcher = os.path.join(self.tmp, "burned")
                self.burn(TEST_LAUNCHER, block, launcher)
                record = launcher_record(launcher)
                self.assertEqual({key: record[key] for key in expected}, expected)
                self.assertEqual(record["on_main_thread"], expected["run_on_main_thread"])
                shown = shown_record(launcher)
                self.assertEqual(shown, dict(expected, flags=flags))

    def test_burning_again_leaves_nothing_of_the_earlier_block(self):
        first = self.block("first", "--flags", "0x1F", "--main-class", "org.first.VeryLongMainClassName",
                           *[f"--option=-Dfirst.option.{i}=value" for i in range(100)], "--arg=first")
        second = self.block("second", "--main-class", "b.M", "--option=-Dsecond")
        launcher = copy_test_launcher(self.tmp)
        self.burn(launcher, first, launcher)
        self.assertEqual(launcher_record(launcher)["main_class"], b"org.first.VeryLongMainClassName")
        self.burn(launcher, second, launcher)

        record = launcher_record(launcher)
        self.assertEqual(record["main_class"], b"b.M")
        self.assertEqual(record["jvm_options"], [b"-Dsecond"])
        self.assertEqual(record["app_args"], [])
        self.assertFalse(record["console_app"])

        # The area holds the second block, then fill up to the final NUL; the rest of the file is
        # byte for byte the unburned launcher.
        with open(TEST_LAUNCHER, "rb") as f:
            original = f.read()
        with open(launcher, "rb") as f:
            burned = f.read()
        with open(second, "rb") as f:
            block = f.read()
        offset = area_offset(TEST_LAUNCHER)
        self.assertEqual(len(burned), len(original))
        self.assertEqual(burned[:offset], original[:offset])
        self.assertEqual(burned[offset + AREA_SIZE:], original[offset + AREA_SIZE:])
        self.assertEqual(burned[offset:offset + AREA_SIZE],
                         block + b"_" * (AREA_SIZE - 1 - len(block)) + b"\0")

    def test_burn_keeps_size_and_mode(self):
        launcher = copy_test_launcher(self.tmp)
        os.chmod(launcher, 0o750)
        block = self.block("block", "--main-class", "M")
        out = os.path.join(self.tmp, "out")
        self.burn(launcher, block, out)
        self.assertEqual(os.path.getsize(out), os.path.getsize(TEST_LAUNCHER))
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o750)
        self.assertEqual(launcher_record(out)["main_class"], b"M")

    def test_the_shipped_example_block(self):
        jars = ":".join(f"&&/library-{100 + i}-{'x' * (10 if i < 34 else 11)}.jar" for i in range(42))
        self.assertEqual(len(jars), 1267)
        options = ["-Dapp.dir=&&", "-Dapp.displayName=Sample Application", "-Dapp.fsname=sample-application",
                   "-Dapp.repositoryUrl=updates.example.com/sample", "-Dapp.revision=0",
                   "-Dapp.vendor=Example Vendor Ltd.", "-Dapp.version=9.1", "-Djava.net.useSystemProxies=true",
                   "-Dpicocli.ansi=tty", "-Djava.class.path=" + jars,
                   "-Djava.library.path=&&/../runtime/Contents/Home/lib:&&", "-Dfile.encoding=UTF-8",
                   "-XX:+DisableAttachMechanism"]
        block = self.block("block", "--flags", "0x14", "--main-class", "org.sample.App",
                           *[f"--option={o}" for o in options])
        with open(block, "rb") as f:
            content = f.read()
        self.assertEqual(len(content), 1662)
        self.assertEqual(content[:5], b"\x14\x00\x20\x00\x00")
        self.assertEqual(content[20], 13)
        self.assertEqual(content[1661], 0)
        launcher = os.path.join(self.tmp, "burned")
        self.burn(TEST_LAUNCHER, block, launcher)
        record = launcher_record(launcher)
        self.assertEqual(record["jvm_options"], [o.encode() for o in options])
        self.assertTrue(record["flag_bit2"] and record["flag_bit4"])

    def test_show_prints_the_block_readably(self):
        block = self.block("block", "--flags", "0xE1", "--stack-size", "32768", "--main-class", "org.sample.Main",
                           "--option=-Dapp.dir=&&", "--option=-Xmx64m", "--arg=--open")
        launcher = os.path.join(self.tmp, "burned")
        self.burn(TEST_LAUNCHER, block, launcher)
        result = pack_raw("show", launcher)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "flags: 0xe1 (run_on_main_thread, ignored bits 0xe0)\n"
                         "stack size: 32768 bytes\n"
                         "main class: org.sample.Main\n"
                         "JVM options: 2\n"
                         "  1. -Dapp.dir=&&\n"
                         "  2. -Xmx64m\n"
                         "arguments: 1\n"
                         "  1. --open\n")

    def test_every_subcommand_has_help(self):
        for command in ("block", "burn", "show", "bundle"):
            with self.subTest(command):
                result = pack_raw(command, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"Usage: tavrel-pack {command}", result.stdout)


class PackBinary(unittest.TestCase):
    def test_links_none_of_the_launchers_platform_services(self):
        # The packer reads and writes blocks with the configuration library alone: no run loop,
        # main queue, notification centre, alert or GTK loader, URL session or system log.
        symbols = tavrel_test.run(["nm", "-C", PACK]).stdout
        self.assertIn("tavrel::parse_block", symbols)
        for word in ("tavrel::platform::", "gtk", "run_loop", "notification_center", "curl_"):
            with self.subTest(word=word):
                self.assertNotIn(word, symbols)


class Refusals(tavrel_test.TemporaryDirectoryTestCase):

    def assert_refused(self, arguments, message):
        before = sorted(os.listdir(self.tmp))
        result = pack_raw(*arguments)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stderr, f"tavrel-pack: {message}\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), before, "an output or temporary file was left behind")

    def write(self, name, content):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_block_refusals(self):
        out = os.path.join(self.tmp, "block")
        cases = [
            (["--main-class", "M" * 16456], "the block is 16464 bytes long, but the launcher's area holds at most 16463"),
            (["--main-class", "M", *["--option=x"] * 256], "a block holds at most 255 JVM options, not 256"),
            (["--main-class", "M", *["--arg=x"] * 256], "a block holds at most 255 arguments, not 256"),
            (["--main-class", "M", "--flags", "256"], "--flags 256 is not a number from 0 to 255"),
            (["--main-class", "M", "--stack-size", "4294967296"],
             "--stack-size 4294967296 is not a number from 0 to 4294967295"),
            (["--option=-Xmx64m"], "--main-class is required (see tavrel-pack block --help)"),
        ]
        for arguments, message in cases:
            with self.subTest(message):
                self.assert_refused(["block", "--out", out, *arguments], message)

    def test_burn_refusals(self):
        good = self.write("good", b"\x00\x00\x20\x00\x00M\x00\x00\x00")
        big = self.write("big", b"\x00\x00\x20\x00\x00" + b"M" * 16500 + b"\x00\x00\x00")
        damaged = self.write("damaged", b"\x00\x00\x20\x00\x00M\x00\x05-Dx\x00")
        empty = self.write("empty", b"")
        not_launcher = os.path.join(self.tmp, "true")
        shutil.copy2("/bin/true", not_launcher)
        out = os.path.join(self.tmp, "out")
        cases = [
            (TEST_LAUNCHER, big, f"{big}: the block is 16508 bytes long, but the launcher's area holds at most 16463"),
            (TEST_LAUNCHER, damaged, f"{damaged}: the block is damaged: a JVM option runs past the end of the area (at offset 12)"),
            (TEST_LAUNCHER, empty, f"{empty}: the block is empty"),
            (not_launcher, good, f"{not_launcher}: the file has no section named .tavrel_config, so it is not a tavrel launcher"),
            (os.path.join(self.tmp, "absent"), good, f"cannot open {self.tmp}/absent: No such file or directory"),
        ]
        for launcher, block, message in cases:
            with self.subTest(message):
                self.assert_refused(["burn", "--launcher", launcher, "--block", block, "--out", out], message)

    def test_a_refused_burn_keeps_the_earlier_output(self):
        out = copy_test_launcher(self.tmp, "out")
        with open(out, "rb") as f:
            before = f.read()
        big = self.write("big", b"\x00" * 20000)
        self.assert_refused(["burn", "--launcher", TEST_LAUNCHER, "--block", big, "--out", out],
                            f"{big}: the block is 20000 bytes long, but the launcher's area holds at most 16463")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_show_refusals(self):
        launcher = copy_test_launcher(self.tmp)
        self.assert_refused(["show", launcher], f"{launcher}: no block has been burned into this launcher yet")
        # A block whose option count claims more strings than the area holds.
        offset = area_offset(launcher)
        with open(launcher, "r+b") as f:
            f.seek(offset)
            f.write(b"\x00\x00\x20\x00\x00M\x00\xff")
        for extra in ([], ["--json"]):
            self.assert_refused(["show", launcher, *extra],
                                f"{launcher}: the burned-in block is damaged: a JVM option runs past the end "
                                "of the area (at offset 16464)")


def tiny_png():
    """A one-pixel PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


class Bundle(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        self.jars = os.path.join(self.tmp, "jars")
        os.mkdir(self.jars)
        self.app_jar = make_jar(os.path.join(self.jars, "app.jar"))
        self.lib_jar = make_jar(os.path.join(self.jars, "lib.jar"))
        self.out_dir = os.path.join(self.tmp, "out")
        os.mkdir(self.out_dir)

    def bundle(self, *arguments, pack_program=PACK):
        result = tavrel_test.run([pack_program, "bundle", *arguments])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_a_full_bundle(self):
        app = os.path.join(self.out_dir, "Sample.app")
        result = self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar,
                             "--jar", self.lib_jar, "--name", "My Sample App", "--version", "2.5",
                             "--revision", "7", "--vendor", "ACME Corp", "--identifier", "org.sample.app",
                             "--repository-url", "updates.example.com/sample", "--option=-Xmx64m",
                             "--option=-Dx=&&/y", "--arg=--open", "--arg=", "--console",
                             "--stack-size", "8388608", "--link-runtime", "--launcher", TEST_LAUNCHER)
        executable = os.path.join(app, "Contents", "MacOS", "my-sample-app")
        self.assertEqual(result.stdout.splitlines()[-2:],
                         [f"The bundle is ready: {app}", f"Run it with: {executable}"])
        self.assertEqual(os.listdir(self.out_dir), ["Sample.app"])

        self.assertEqual(sorted(os.listdir(os.path.join(app, "Contents"))),
                         ["Info.plist", "MacOS", "Resources", "runtime", "tavrel-pack.txt"])
        with open(os.path.join(app, "Contents", "tavrel-pack.txt")) as f:
            self.assertEqual(f.read(), "Built by tavrel-pack, which may replace this bundle (--force).\n"
                                       "my-sample-app\n"
                                       "It wrote these paths, and --force replaces the bundle only while it "
                                       "holds no others:\n"
                                       "Contents\nContents/Info.plist\nContents/MacOS\nContents/MacOS/my-sample-app\n"
                                       "Contents/Resources\nContents/Resources/app.jar\nContents/Resources/lib.jar\n"
                                       "Contents/runtime\nContents/runtime/Contents\n"
                                       "Contents/runtime/Contents/Home\nContents/tavrel-pack.txt\n")
        self.assertEqual(os.listdir(os.path.join(app, "Contents", "MacOS")), ["my-sample-app"])
        self.assertTrue(os.access(executable, os.X_OK))
        resources = os.path.join(app, "Contents", "Resources")
        # The launcher defines the Java side itself: the jar that the class path names is not
        # carried (tests/launch/test_java_side.py).
        self.assertEqual(sorted(os.listdir(resources)), ["app.jar", "lib.jar"])
        for source in (self.app_jar, self.lib_jar):
            with open(source, "rb") as a, open(os.path.join(resources, os.path.basename(source)), "rb") as b:
                self.assertEqual(a.read(), b.read())
        home = os.path.join(app, "Contents", "runtime", "Contents", "Home")
        self.assertTrue(os.path.islink(home))
        self.assertEqual(os.readlink(home), os.path.normpath(os.path.abspath(JDK_HOME)))

        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        self.assertEqual(plist["CFBundleExecutable"], "my-sample-app")
        self.assertEqual(plist["CFBundleIdentifier"], "org.sample.app")
        self.assertEqual(plist["CFBundleName"], "My Sample App")
        self.assertEqual(plist["CFBundleVersion"], "2.5.7")
        self.assertEqual(plist["CFBundleShortVersionString"], "2.5")
        self.assertNotIn("TavrelFeedURL", plist)
        self.assertNotIn("TavrelCheckInterval", plist)

        options = [b"-Dapp.dir=&&", b"-Dapp.displayName=My Sample App", b"-Dapp.fsname=my-sample-app",
                   b"-Dapp.repositoryUrl=updates.example.com/sample", b"-Dapp.revision=7",
                   b"-Dapp.vendor=ACME Corp", b"-Dapp.version=2.5", b"-Djava.net.useSystemProxies=true",
                   b"-Djava.class.path=&&/app.jar:&&/lib.jar:&&/tavrel-launcher.jar",
                   library_path_option().encode(), b"-Dfile.encoding=UTF-8",
                   b"-Dsun.java.launcher=tavrel", b"-XX:+DisableAttachMechanism", b"-Xmx64m", b"-Dx=&&/y"]
        expected = dict(ALL_OFF, console_app=True, stack_size=8388608, main_class=b"org.sample.Main",
                        jvm_options=options, app_args=[b"--open", b""])
        self.assertEqual(shown_record(executable), dict(expected, flags=0x02))
        record = launcher_record(executable, "from-the-command-line")
        self.assertEqual({key: record[key] for key in expected}, expected)
        self.assertEqual(record["argv"][1:], [b"from-the-command-line"])

    def test_a_copied_library_path_is_joined_to_the_bundles(self):
        app = os.path.join(self.out_dir, "Home.app")
        result = self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar,
                             "--option=-Djava.library.path=/usr/lib/jni", "--option=-Xmx64m", "--link-runtime",
                             "--launcher", TEST_LAUNCHER)
        default = library_path_option()[len("-Djava.library.path=&&/../native:"):]
        self.assertEqual(result.stderr, "tavrel-pack: warning: --option=-Djava.library.path=/usr/lib/jni is joined to "
                                        "the bundle's own: java.library.path is the bundle's native folder, then "
                                        f"/usr/lib/jni, then the JVM's default ({default})\n")
        options = shown_record(os.path.join(app, "Contents", "MacOS", "main"))["jvm_options"]
        paths = [o for o in options if o.startswith(b"-Djava.library.path=")]
        self.assertEqual(paths, [f"-Djava.library.path=&&/../native:/usr/lib/jni:{default}".encode()])
        self.assertEqual(options[-1], b"-Xmx64m")

    def test_defaults(self):
        app = os.path.join(self.out_dir, "Hello.app")
        self.bundle("--out", app, "--main-class", "org.example.tool.Hello", "--jar", self.app_jar,
                    "--link-runtime", "--launcher", TEST_LAUNCHER)
        executable = os.path.join(app, "Contents", "MacOS", "hello")
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        self.assertEqual({key: plist[key] for key in ("CFBundleExecutable", "CFBundleIdentifier", "CFBundleName",
                                                      "CFBundleVersion", "CFBundleShortVersionString")},
                         {"CFBundleExecutable": "hello", "CFBundleIdentifier": "local.hello",
                          "CFBundleName": "Hello", "CFBundleVersion": "1.0.0",
                          "CFBundleShortVersionString": "1.0"})
        self.assertFalse(os.path.exists(os.path.join(app, "Contents", "Frameworks")))
        shown = shown_record(executable)
        self.assertEqual(shown["flags"], 0)
        self.assertEqual(shown["stack_size"], 2097152)
        self.assertEqual(shown["jvm_options"],
                         [b"-Dapp.dir=&&", b"-Dapp.displayName=Hello", b"-Dapp.fsname=hello",
                          b"-Dapp.revision=0", b"-Dapp.version=1.0", b"-Djava.net.useSystemProxies=true",
                          b"-Djava.class.path=&&/app.jar:&&/tavrel-launcher.jar",
                          library_path_option().encode(),
                          b"-Dfile.encoding=UTF-8", b"-Dsun.java.launcher=tavrel",
                          b"-XX:+DisableAttachMechanism"])
        self.assertEqual(shown["app_args"], [])

    def relocated_pack(self, with_framework):
        """A copy of tavrel-pack in a directory of its own, with the build's launcher jar, the test
        launcher as its default launcher and, if asked, a stand-in for the update framework."""
        root = os.path.join(self.tmp, "tools")
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "lib"))
        shutil.copy2(PACK, os.path.join(root, "bin", "tavrel-pack"))
        shutil.copy2(TEST_LAUNCHER, os.path.join(root, "bin", "tavrel-launcher"))
        shutil.copy2(LAUNCHER_JAR, os.path.join(root, "lib", "tavrel-launcher.jar"))
        if with_framework:
            with open(os.path.join(root, "lib", "libtavrel-update.so"), "wb") as f:
                f.write(b"stand-in for the update framework")
        return root

    def test_feed_url_ships_the_framework_and_its_keys(self):
        root = self.relocated_pack(with_framework=True)
        app = os.path.join(self.out_dir, "Sample.app")
        self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar,
                    "--feed-url", "https://updates.example.com/sample/appcast.xml", "--check-interval", "3600",
                    "--first-check-delay", "45", "--download-in-background",
                    "--aggressive-updates", "--link-runtime", pack_program=os.path.join(root, "bin", "tavrel-pack"))
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        self.assertEqual(plist["TavrelFeedURL"], "https://updates.example.com/sample/appcast.xml")
        self.assertEqual(plist["TavrelCheckInterval"], 3600)
        self.assertEqual(plist["TavrelFirstCheckDelay"], 45)
        self.assertIs(plist["TavrelDownloadInBackground"], True)
        with open(os.path.join(app, "Contents", "Frameworks", "libtavrel-update.so"), "rb") as f:
            self.assertEqual(f.read(), b"stand-in for the update framework")
        # The default launcher is the one beside tavrel-pack.
        shown = shown_record(os.path.join(app, "Contents", "MacOS", "main"))
        self.assertEqual(shown["flags"], 0x08)
        self.assertEqual(shown["jvm_options"][3], b"-Dapp.repositoryUrl=updates.example.com/sample")

    def test_download_in_background_is_written_only_when_asked_and_needs_a_feed(self):
        root = self.relocated_pack(with_framework=True)
        app = os.path.join(self.out_dir, "Plain.app")
        self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar,
                    "--feed-url", "https://updates.example.com/appcast.xml", "--link-runtime",
                    pack_program=os.path.join(root, "bin", "tavrel-pack"))
        with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
            self.assertNotIn("TavrelDownloadInBackground", plistlib.load(f))
        refused = os.path.join(self.out_dir, "Refused.app")
        result = tavrel_test.run([os.path.join(root, "bin", "tavrel-pack"), "bundle", "--out", refused,
                                  "--main-class", "org.sample.Main", "--jar", self.app_jar,
                                  "--download-in-background", "--link-runtime"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--download-in-background requires --feed-url", result.stderr)
        self.assertFalse(os.path.exists(refused))

    def test_feed_url_without_a_built_framework_is_refused(self):
        root = self.relocated_pack(with_framework=False)
        app = os.path.join(self.out_dir, "Sample.app")
        result = tavrel_test.run([os.path.join(root, "bin", "tavrel-pack"), "bundle", "--out", app,
                                  "--main-class", "org.sample.Main", "--jar", self.app_jar,
                                  "--feed-url", "https://updates.example.com/appcast.xml", "--link-runtime"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"tavrel-pack: --feed-url needs the update framework, but "
                                        f"{root}/lib/libtavrel-update.so has not been built\n")
        self.assertEqual(os.listdir(self.out_dir), [])

    def test_feed_url_ships_the_built_framework(self):
        if not os.path.exists(UPDATE_FRAMEWORK):
            self.skipTest(f"the update framework is not built yet ({UPDATE_FRAMEWORK} is missing)")
        app = os.path.join(self.out_dir, "Sample.app")
        self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar,
                    "--feed-url", "https://updates.example.com/appcast.xml", "--link-runtime",
                    "--launcher", TEST_LAUNCHER)
        with open(UPDATE_FRAMEWORK, "rb") as a, \
                open(os.path.join(app, "Contents", "Frameworks", "libtavrel-update.so"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_refusals_leave_nothing_behind(self):
        app = os.path.join(self.out_dir, "Sample.app")
        not_launcher = os.path.join(self.tmp, "true")
        shutil.copy2("/bin/true", not_launcher)
        other_dir = os.path.join(self.tmp, "other")
        os.mkdir(other_dir)
        same_name = make_jar(os.path.join(other_dir, "app.jar"))
        base = ["--out", app, "--main-class", "org.sample.Main", "--launcher", TEST_LAUNCHER]
        # The JDK's library path is burned in, so the fillers that bring a block to an exact size
        # make room for it: each filler takes 108 bytes.
        grown = len(library_path_option()) - 54
        dropped = max(0, -(-(grown - 1) // 108))
        tail = 1 - grown + 108 * dropped
        cases = [
            ([*base, "--jar", os.path.join(self.tmp, "absent.jar"), "--link-runtime"],
             f"the jar {self.tmp}/absent.jar does not exist"),
            ([*base, "--jar", self.app_jar, "--jar", same_name, "--link-runtime"],
             "two jars have the same file name app.jar"),
            ([*base, "--jar", self.app_jar, "--check-interval", "60", "--link-runtime"],
             "--check-interval requires --feed-url (see tavrel-pack bundle --help)"),
            (["--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar, "--launcher", not_launcher,
              "--link-runtime"],
             f"{not_launcher}: the file has no section named .tavrel_config, so it is not a tavrel launcher"),
            ([*base, "--jar", self.app_jar, "--runtime", self.tmp, "--link-runtime"],
             f"{self.tmp} is not a usable JDK: {self.tmp}/bin/java is missing"),
            ([*base, "--jar", self.app_jar, *[f"--option=-D{i:05}" + "x" * 100 for i in range(160)],
              "--link-runtime"],
             f"the block is {17555 + len(library_path_option())} bytes long, but the launcher's area holds "
             "at most 16463"),
            ([*base, "--jar", self.app_jar, "--link-runtime", "--app-cds-timeout", "5"],
             "--app-cds-timeout requires --app-cds (see tavrel-pack bundle --help)"),
            ([*base, "--jar", self.app_jar, "--link-runtime", "--app-cds-timeout", "0", "--app-cds"],
             "--app-cds-timeout must be at least 1 second"),
            ([*base, "--jar", self.app_jar, "--link-runtime", "--app-cds-timeout", "2s", "--app-cds"],
             "--app-cds-timeout 2s is not a number from 0 to 604800"),
            ([*base, "--jar", self.app_jar, "--link-runtime", "--option=-XX:SharedArchiveFile=/tmp/my.jsa",
              "--app-cds", "--selftest"],
             "--option=-XX:SharedArchiveFile=/tmp/my.jsa cannot be combined with --app-cds, which makes and "
             "names the class-data archive itself"),
            # Fits without the archive's options, not with them.
            ([*base, "--jar", self.app_jar, *[f"--option=-D{i:05}" + "x" * 100 for i in range(149 - dropped)],
              "--option=-D" + "y" * tail, "--link-runtime", "--app-cds"],
             "with the options of --app-cds, the block is 16465 bytes long, but the launcher's area holds "
             "at most 16463"),
            # The words after --app-cds are the training run's, so the bundle's own options must come first.
            (["--main-class", "org.sample.Main", "--jar", self.app_jar, "--app-cds", "--out", app],
             "--out is required (see tavrel-pack bundle --help)"),
            ([*base, "--jar", self.app_jar, "--modules", "no.such.module"],
             f"the module no.such.module is not in the JDK {JDK_HOME}"),
            ([*base, "--jar", self.app_jar, "--modules", "ALL-MODULE-PATH"],
             "ALL-MODULE-PATH is not taken here; --modules ALL takes every module of the JDK"),
            ([*base, "--jar", self.app_jar, "--add-modules", "java.sql,ALL-SYSTEM"],
             "ALL-SYSTEM is not taken here; --modules ALL takes every module of the JDK"),
            # Versions the update comparison would order otherwise than they look: "v1.2" before
            # every plain number, "1,2" and "1..2" as 1.2.
            *[([*base, "--jar", self.app_jar, "--link-runtime", "--version", version],
               f"--version {version} is not a version that updates can order: give numbers joined by "
               "dots, such as 2.1 or 2.1.3, optionally followed by a pre-release tag, such as 2.1b1 or 2.1-rc1")
              for version in ("1,2", "v1.2", "1..2", "1.2.", "1.2 beta", ".1", "1.2_3")],
        ]
        for arguments, message in cases:
            with self.subTest(message):
                result = tavrel_test.run([PACK, "bundle", *arguments], timeout=120)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr, f"tavrel-pack: {message}\n")
                self.assertEqual(os.listdir(self.out_dir), [], "the bundle or its staging directory was left behind")
        # The forms that the refusal names are packed.
        for version in ("2.1b1", "2.1-rc1", "10.0.3"):
            with self.subTest(version=version):
                result = tavrel_test.run([PACK, "bundle", *base, "--jar", self.app_jar, "--link-runtime",
                                          "--version", version], timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                shutil.rmtree(app)

    def test_a_failed_pack_leaves_none_of_the_folders_it_made_for_the_bundle(self):
        kept = os.path.join(self.out_dir, "kept")
        os.mkdir(kept)
        with open(os.path.join(kept, "notes.txt"), "w") as f:
            f.write("the user's")
        for out in (os.path.join(self.out_dir, "new", "deeper", "Sample.app"),
                    os.path.join(kept, "new", "Sample.app")):
            with self.subTest(out):
                result = tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", "org.sample.Main", "--jar",
                                          self.app_jar, "--link-runtime", "--launcher", TEST_LAUNCHER,
                                          "--option=-XX:+NoSuchOption"], timeout=120)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith("; no bundle was written\n"), result.stderr)
                self.assertEqual(sorted(os.listdir(self.out_dir)), ["kept"])
                self.assertEqual(os.listdir(kept), ["notes.txt"])

    def test_icon_and_no_desktop_entry_of_the_packing_place(self):
        icon = os.path.join(self.tmp, "icon.png")
        with open(icon, "wb") as f:
            f.write(tiny_png())
        app = os.path.join(self.out_dir, "new folder", "My $App.app")  # the parent is made
        self.bundle("--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar, "--name", "My App",
                    "--icon", icon, "--link-runtime", "--launcher", TEST_LAUNCHER)
        contents = os.path.join(app, "Contents")
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["CFBundleIconFile"], "my-app.png")
        with open(icon, "rb") as a, open(os.path.join(contents, "Resources", "my-app.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The installers write the desktop entry where they install the bundle; no file of the
        # bundle names the folder it was packed in.
        self.assertEqual(sorted(os.listdir(contents)), ["Info.plist", "MacOS", "Resources", "runtime",
                                                        "tavrel-pack.txt"])
        for root, _, files in os.walk(contents):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(b"new folder", f.read(), os.path.join(root, name))

        not_png = os.path.join(self.tmp, "icon.jpg")
        with open(not_png, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a png")
        result = tavrel_test.run([PACK, "bundle", "--out", os.path.join(self.out_dir, "B.app"), "--main-class",
                                  "org.sample.Main", "--jar", self.app_jar, "--icon", not_png, "--link-runtime"])
        self.assertEqual((result.returncode, result.stderr), (1, f"tavrel-pack: --icon {not_png} is not a PNG file\n"))

    def test_class_path_from_folders_manifests_and_class_dirs(self):
        lib = os.path.join(self.tmp, "lib")
        os.mkdir(lib)
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        make_jar(os.path.join(shared, "dep one.jar"))
        make_jar(os.path.join(shared, "deeper.jar"))
        make_jar(os.path.join(lib, "b.jar"), manifest="Class-Path: ../shared/dep%20one.jar missing.jar\n")
        make_jar(os.path.join(lib, "a.jar"), manifest="Main-Class: org.sample.Main\n")
        make_jar(os.path.join(shared, "dep two.jar"), manifest=f"Class-Path: file:{shared}/deeper.jar\n")
        os.symlink(os.path.join(shared, "dep two.jar"), os.path.join(lib, "c.jar"))
        os.symlink(os.path.join(self.tmp, "gone.jar"), os.path.join(lib, "dangling.jar"))
        classes = os.path.join(self.tmp, "conf")
        os.mkdir(classes)
        with open(os.path.join(classes, "settings.properties"), "w") as f:
            f.write("x=1\n")
        natives = os.path.join(self.tmp, "natives")
        os.mkdir(natives)
        for name in ("natives/libone.so", "natives/libtwo.so", "libthree.so"):
            with open(os.path.join(self.tmp, name), "w") as f:
                f.write(name)
        resources = os.path.join(self.tmp, "res")
        os.makedirs(os.path.join(resources, "modes"))
        with open(os.path.join(resources, "modes", "catalog"), "w") as f:
            f.write("catalog\n")
        app = os.path.join(self.out_dir, "Lib.app")
        # No --main-class: the first jar (a.jar, in name order) names it.
        result = self.bundle("--out", app, "--jar", lib, "--jar", self.app_jar, "--class-dir", classes + "/",
                             "--native", natives, "--native", os.path.join(self.tmp, "libthree.so"),
                             "--resources", resources, "--link-runtime", "--launcher", TEST_LAUNCHER)
        self.assertIn(f"tavrel-pack: warning: skipping {lib}/dangling.jar: a link to nothing\n", result.stderr)
        self.assertIn(f"tavrel-pack: warning: {lib}/b.jar names a jar in its Class-Path that does not exist, "
                      f"{lib}/missing.jar; it is not carried\n", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 2, result.stderr)
        shown = shown_record(os.path.join(app, "Contents", "MacOS", "main"))
        self.assertEqual(shown["main_class"], b"org.sample.Main")
        self.assertIn(b"-Djava.class.path=&&/a.jar:&&/b.jar:&&/dep one.jar:&&/c.jar:&&/deeper.jar:&&/app.jar:"
                      b"&&/conf:&&/tavrel-launcher.jar", shown["jvm_options"])
        contents = os.path.join(app, "Contents")
        self.assertEqual(sorted(os.listdir(os.path.join(contents, "Resources"))),
                         ["a.jar", "app.jar", "b.jar", "c.jar", "conf", "deeper.jar", "dep one.jar", "modes"])
        self.assertEqual(os.listdir(os.path.join(contents, "Resources", "conf")), ["settings.properties"])
        self.assertEqual(os.listdir(os.path.join(contents, "Resources", "modes")), ["catalog"])
        self.assertEqual(sorted(os.listdir(os.path.join(contents, "native"))), ["libone.so", "libthree.so", "libtwo.so"])

    def test_class_path_warnings_are_summarised_per_jar_and_know_debians_names(self):
        shared = os.path.join(self.tmp, "java")
        os.mkdir(shared)
        for name in ("foo.jar", "bar-1.2.jar", "baz-2.0.jar"):
            make_jar(os.path.join(shared, name))
        names = ["foo-debian.jar", "bar.jar", "baz.jar", "gone-1.jar", "gone-2.jar", "gone-3.jar", "gone-4.jar"]
        app_jar = make_jar(os.path.join(self.tmp, "pdf.jar"), manifest="Main-Class: org.sample.Main\nClass-Path: "
                           + " ".join("java/" + name for name in names) + " /usr/\n")
        one = make_jar(os.path.join(self.tmp, "one.jar"), manifest="Class-Path: java/gone-5.jar\n")
        # foo and bar are given under the names Debian installs them by: no loss, nothing said.
        result = self.bundle("--out", os.path.join(self.out_dir, "Pdf.app"), "--jar", app_jar, "--jar",
                             os.path.join(shared, "foo.jar"), "--jar", os.path.join(shared, "bar-1.2.jar"),
                             "--jar", one, "--link-runtime", "--launcher", TEST_LAUNCHER)
        self.assertEqual(result.stderr.splitlines(), [
            f"tavrel-pack: warning: {app_jar} names /usr/ in its Class-Path, but /usr/ is a folder of the system, "
            "which a bundle does not copy; it is left out (put what the application needs from it in a folder of "
            "its own, and give that with --class-dir)",
            f"tavrel-pack: warning: {app_jar} names 5 jars in its Class-Path that do not exist, which are not "
            f"carried: {shared}/baz.jar (here as {shared}/baz-2.0.jar: give it with --jar), {shared}/gone-1.jar, "
            f"{shared}/gone-2.jar and 2 more",
            f"tavrel-pack: warning: {one} names a jar in its Class-Path that does not exist, {shared}/gone-5.jar; "
            "it is not carried"])

    def test_mistakes_found_at_pack_time(self):
        resources = os.path.join(self.tmp, "res")
        os.mkdir(resources)
        icon = os.path.join(self.tmp, "icon.png")
        with open(icon, "wb") as f:
            f.write(tiny_png())
        icon_clash = os.path.join(self.tmp, "res-icon")
        os.mkdir(icon_clash)
        with open(os.path.join(icon_clash, "my-app.png"), "wb") as f:
            f.write(tiny_png())
        make_jar(os.path.join(resources, "app.jar"))
        app = os.path.join(self.out_dir, "Sample.app")
        base = ["--out", app, "--jar", self.app_jar, "--link-runtime", "--launcher", TEST_LAUNCHER]
        no_manifest = make_jar(os.path.join(self.tmp, "plain.jar"))
        cases = [
            ([*base, "--main-class", "org.sample.Mian"],
             "the main class org.sample.Mian is in none of the jars and class folders"),
            ([*base, "--main-class", "org.sample.Main", "--option=--add-exports",
              "--option=java.desktop/sun.awt=ALL-UNNAMED"],
             "--option=--add-exports needs its value in the same word: "
             "--option=--add-exports=java.desktop/sun.awt=ALL-UNNAMED"),
            ([*base, "--main-class", "org.sample.Main", "--option=Xmx300m"],
             '--option=Xmx300m is not a JVM option: JVM options begin with "-" (--option=-Xmx300m?)'),
            ([*base, "--main-class", "org.sample.Main", "--option=-Xmx300m", "--option=-XX:+NoSuchFlag"],
             "--option=-XX:+NoSuchFlag is refused by the runtime's JVM: Unrecognized VM option 'NoSuchFlag'; "
             "no bundle was written"),
            ([*base, "--main-class", "org.sample.Main", "--resources", resources],
             f"--resources {resources} holds app.jar, the name that the class path's jar {self.app_jar} takes in "
             "the bundle"),
            ([*base, "--main-class", "org.sample.Main", "--resources", icon_clash, "--icon", icon, "--name",
              "My App"],
             f"--resources {icon_clash} holds my-app.png, the name that --icon {icon} takes in the bundle (its "
             "copy is named after the bundle, whatever the file's name)"),
            ([*base, "--main-class", "org.sample.Main", "--native", no_manifest, "--native", no_manifest],
             f"--native {no_manifest}: the bundle's native folder already gets a file named plain.jar"),
            (["--out", app, "--jar", no_manifest, "--link-runtime"],
             f"a bundle needs a main class: give --main-class, or put first a jar whose manifest names its "
             f"Main-Class ({no_manifest} names none)"),
        ]
        for arguments, message in cases:
            with self.subTest(message):
                result = tavrel_test.run([PACK, "bundle", *arguments], timeout=120)
                self.assertEqual((result.returncode, result.stderr), (1, f"tavrel-pack: {message}\n"))
                self.assertEqual(os.listdir(self.out_dir), [], "the bundle or its staging directory was left behind")
        # Each option the JVM refuses has a line of its own.
        result = tavrel_test.run([PACK, "bundle", *base, "--main-class", "org.sample.Main", "--option=-XX:+NoSuchA",
                                  "--option=-Xss1m", "--option=-XX:+NoSuchB"], timeout=120)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 2, result.stderr)
        self.assertTrue(lines[0].startswith("tavrel-pack: --option=-XX:+NoSuchA is refused"), lines[0])
        self.assertTrue(lines[1].startswith("tavrel-pack: --option=-XX:+NoSuchB is refused"), lines[1])
        # Options that belong together are tried together, and the JVM's whole reason is given: a
        # module on the module path is found, a module nowhere is named.
        modules = os.path.join(self.tmp, "modules")
        source = os.path.join(self.tmp, "grouped", "module-info.java")
        os.makedirs(os.path.dirname(source))
        with open(source, "w") as f:
            f.write("module grouped.mod { }\n")
        for command in ([os.path.join(JDK_HOME, "bin", "javac"), "-d", os.path.join(self.tmp, "grouped-classes"), source],
                        [os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", os.path.join(modules, "grouped.jar"),
                         "-C", os.path.join(self.tmp, "grouped-classes"), "."]):
            os.makedirs(modules, exist_ok=True)
            made = tavrel_test.run(command, timeout=120)
            self.assertEqual(made.returncode, 0, made.stderr)
        result = tavrel_test.run([PACK, "bundle", *base, "--main-class", "org.sample.Main",
                                  f"--option=--module-path={modules}", "--option=--add-modules=grouped.mod",
                                  "--option=--add-modules=no.such.mod", "--option=-XX:+NoSuchA"], timeout=120)
        self.assertEqual((result.returncode, result.stderr.splitlines()), (1, [
            f"tavrel-pack: --option=--add-modules=no.such.mod (tried with --option=--module-path={modules}) is "
            "refused by the runtime's JVM: Error occurred during initialization of boot layer; "
            "java.lang.module.FindException: Module no.such.mod not found",
            "tavrel-pack: --option=-XX:+NoSuchA is refused by the runtime's JVM: Unrecognized VM option 'NoSuchA'; "
            "no bundle was written"]))

    def test_a_stack_size_the_runtime_cannot_start_a_thread_with_is_refused(self):
        # Packed, 32768 died of SIGSEGV at start without a word and 65536 of a stack overflow;
        # the JDK's JVM starts no thread on less than 136k.
        app = os.path.join(self.out_dir, "Sample.app")
        base = ["--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar, "--link-runtime",
                "--launcher", TEST_LAUNCHER]
        for size in ("32768", "65536", "135168"):
            with self.subTest(size=size):
                result = tavrel_test.run([PACK, "bundle", *base, "--stack-size", size], timeout=120)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"tavrel-pack: --stack-size {size} is too small for the runtime's JVM to start "
                                     "the application's thread with; the smallest size that works is 139264; no "
                                     "bundle was written\n"))
                self.assertEqual(os.listdir(self.out_dir), [])
        for arguments in (["--stack-size", "139264"], ["--stack-size", "65536", "--unchecked"]):
            with self.subTest(arguments=arguments):
                self.bundle(*base, *arguments)
                self.assertEqual(shown_record(os.path.join(app, "Contents", "MacOS", "main"))["stack_size"],
                                 int(arguments[1]))
                shutil.rmtree(app)

    def test_an_existing_bundle_needs_force(self):
        app = os.path.join(self.out_dir, "Sample.app")
        arguments = ["--out", app, "--main-class", "org.sample.Main", "--jar", self.app_jar, "--link-runtime",
                     "--launcher", TEST_LAUNCHER]
        self.bundle(*arguments)
        result = tavrel_test.run([PACK, "bundle", *arguments])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"tavrel-pack: {app} exists and is not empty (--force replaces a "
                                        "bundle built by tavrel-pack)\n")
        self.assertEqual(os.listdir(self.out_dir), ["Sample.app"])


if __name__ == "__main__":
    unittest.main()
