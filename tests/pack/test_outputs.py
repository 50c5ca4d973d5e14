"""What tavrel-pack replaces, writes and leaves behind: `bundle --force` replaces only a bundle
that tavrel-pack built and that holds none of the inputs, and refuses anything else in one line
with nothing touched; `block` and `burn` write regular files only; a stop signal while a program
of tavrel-pack's runs (jlink, the training run of --app-cds) kills that program's whole process
group, leaves no staging directory and ends tavrel-pack by the same signal."""

import os
import select
import shutil
import signal
import stat
import subprocess
import unittest

import tavrel_test
from tavrel_test import PACK, TEST_LAUNCHER, LAUNCHER
from pack_support import copy_test_launcher, make_jar, shown_record
from app_cds_support import MAIN_CLASS, find_aot_jdk, has_ended, make_trainee_jar

NOT_OURS = "; --force replaces only those, so nothing was changed"
HOLDS_INPUT = ", an input of this bundle; --force does not replace it, so nothing was changed"


def tree(directory):
    """Every path under `directory` with what it is: a file's bytes, a link's target, "dir" or "special"."""
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if os.path.islink(path):
                found[relative] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[relative] = "dir"
            elif not os.path.isfile(path):
                found[relative] = "special"  # a FIFO's open would wait for a writer
            else:
                with open(path, "rb") as f:
                    found[relative] = f.read()
    return found


def fake_jdk(directory, jlink_script=None):
    """A directory that passes for a JDK as far as tavrel-pack looks before it runs the JDK's
    tools; `jlink_script` becomes its bin/jlink."""
    # Its java shows a library path, which tavrel-pack reads before anything else runs.
    java = '#!/bin/sh\necho "    java.library.path = /usr/lib" >&2\n'
    for name in ("bin/java", "bin/jdeps", "bin/jlink", "lib/server/libjvm.so", "jmods/java.base.jmod"):
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(jlink_script if jlink_script and name == "bin/jlink" else java if name == "bin/java" else "")
        os.chmod(path, 0o755)
    return directory


class ForceReplacesOnlyItsOwnBundles(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        self.out_dir = os.path.join(self.tmp, "out")
        os.mkdir(self.out_dir)
        self.app_jar = make_jar(os.path.join(self.tmp, "app.jar"))
        self.app = os.path.join(self.out_dir, "Sample.app")

    def bundle(self, out, *extra, main_class="org.first.Main", jar=None):
        return tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", main_class,
                                "--jar", jar or self.app_jar, "--link-runtime", "--launcher", TEST_LAUNCHER,
                                *extra], timeout=120)

    def test_an_earlier_bundle_is_replaced(self):
        self.assertEqual(self.bundle(self.app).returncode, 0)
        result = self.bundle(self.app, "--force", main_class="org.second.Main")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(os.listdir(self.out_dir), ["Sample.app"], "the replaced bundle was left behind")
        self.assertEqual(shown_record(os.path.join(self.app, "Contents", "MacOS", "main"))["main_class"],
                         b"org.second.Main")

    def test_a_bundle_that_holds_what_someone_else_put_there_is_refused(self):
        # The user's files inside an earlier bundle, and names that only an escape keeps on one line.
        odd = os.path.join(self.tmp, "odd")
        os.makedirs(os.path.join(odd, "sub"))
        for name in ("line\nbreak", "back\\slash", os.path.join("sub", "data")):
            with open(os.path.join(odd, name), "w") as f:
                f.write(name)
        additions = {
            "a file beside the jars": (os.path.join("Contents", "Resources", "notes.txt"), "file"),
            "a folder in MacOS": (os.path.join("Contents", "MacOS", "plugins"), "dir"),
            "a file in a copied folder": (os.path.join("Contents", "Resources", "sub", "mine"), "file"),
            "a name like an escaped one": (os.path.join("Contents", "Resources", "line\\nbreak"), "file"),
        }
        for case, (relative, kind) in additions.items():
            with self.subTest(case):
                shutil.rmtree(self.app, ignore_errors=True)
                self.assertEqual(self.bundle(self.app, "--resources", odd).returncode, 0)
                # The bundle as built is replaced.
                result = self.bundle(self.app, "--force", "--resources", odd)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                added = os.path.join(self.app, relative)
                if kind == "dir":
                    os.mkdir(added)
                else:
                    with open(added, "w") as f:
                        f.write("the user's")
                before = tree(self.tmp)
                result = self.bundle(self.app, "--force", "--resources", odd)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"tavrel-pack: {self.app} is not a bundle built by tavrel-pack (it "
                                                f"holds {relative}, which tavrel-pack did not put there){NOT_OURS}\n")
                self.assertEqual(tree(self.tmp), before, "something was changed")

    def test_a_mark_that_lists_nothing_cannot_tell_what_else_a_bundle_holds(self):
        self.assertEqual(self.bundle(self.app).returncode, 0)
        mark = os.path.join(self.app, "Contents", "tavrel-pack.txt")
        with open(mark) as f:
            lines = f.read().splitlines(keepends=True)
        with open(mark, "w") as f:
            f.write("".join(lines[:2]))
        before = tree(self.tmp)
        result = self.bundle(self.app, "--force")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"tavrel-pack: {self.app} is not a bundle built by tavrel-pack (its "
                                        "Contents/tavrel-pack.txt does not list what tavrel-pack wrote, so what "
                                        f"else it holds cannot be told){NOT_OURS}\n")
        self.assertEqual(tree(self.tmp), before, "something was changed")

    def test_anything_else_is_refused_and_left_as_it_was(self):
        # A folder of the user's.
        user = os.path.join(self.tmp, "u")
        os.mkdir(user)
        with open(os.path.join(user, "notes.txt"), "w") as f:
            f.write("x\n")
        # The folder that holds the input jar.
        jars = os.path.join(self.tmp, "jars")
        os.mkdir(jars)
        jar_in_folder = make_jar(os.path.join(jars, "app.jar"))
        # The JDK given to --runtime with --link-runtime.
        jdk = fake_jdk(os.path.join(self.tmp, "jdk"))
        # A bundle without tavrel-pack's mark, and one whose launcher is not a tavrel launcher.
        self.assertEqual(self.bundle(self.app).returncode, 0)
        unmarked = os.path.join(self.tmp, "Unmarked.app")
        shutil.copytree(self.app, unmarked, symlinks=True)
        os.remove(os.path.join(unmarked, "Contents", "tavrel-pack.txt"))
        forged = os.path.join(self.tmp, "Forged.app")
        shutil.copytree(self.app, forged, symlinks=True)
        shutil.copyfile("/bin/true", os.path.join(forged, "Contents", "MacOS", "main"))
        # A real earlier bundle that holds an input: its own jar, or its runtime given as the JDK.
        own_jar = os.path.join(self.app, "Contents", "Resources", "app.jar")
        own_runtime = os.path.join(self.app, "Contents", "runtime", "Contents", "Home")

        cases = [
            ("user folder", user, [],
             f"{user} is not a bundle built by tavrel-pack (it holds notes.txt, which a bundle does not){NOT_OURS}"),
            ("folder of the input jar", jars, ["--jar", jar_in_folder],
             f"{jars} is not a bundle built by tavrel-pack (it holds app.jar, which a bundle does not){NOT_OURS}"),
            ("the linked JDK", jdk, ["--runtime", jdk],
             f"{jdk} is not a bundle built by tavrel-pack (it holds bin, which a bundle does not){NOT_OURS}"),
            ("no mark", unmarked, [],
             f"{unmarked} is not a bundle built by tavrel-pack (it has no Contents/tavrel-pack.txt){NOT_OURS}"),
            ("forged launcher", forged, [],
             f"{forged} is not a bundle built by tavrel-pack (its Contents/MacOS/main is no tavrel launcher)"
             f"{NOT_OURS}"),
            ("bundle holding the jar", self.app, ["--jar", own_jar], f"{self.app} holds {own_jar}{HOLDS_INPUT}"),
            ("bundle holding the jar, spelt another way", self.app,
             ["--jar", os.path.join(self.tmp, "out", "..", "out", "Sample.app", "Contents", "Resources", "app.jar")],
             f"{self.app} holds {self.tmp}/out/../out/Sample.app/Contents/Resources/app.jar{HOLDS_INPUT}"),
            ("bundle holding the runtime it links", self.app, ["--runtime", own_runtime],
             f"{self.app} holds {own_runtime}{HOLDS_INPUT}"),
        ]
        for name, out, extra, message in cases:
            with self.subTest(name):
                before = tree(self.tmp)
                jar = extra[1] if extra[:1] == ["--jar"] else None
                result = self.bundle(out, "--force", *(extra if jar is None else []), jar=jar)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"tavrel-pack: {message}\n")
                self.assertEqual(tree(self.tmp), before, "something was changed")


class FoldersTheBundleCopiesNeverHoldIt(tavrel_test.TemporaryDirectoryTestCase):

    def test_an_out_inside_a_copied_folder_is_refused_before_anything_is_written(self):
        jar = make_jar(os.path.join(self.tmp, "app.jar"))
        folders = {}
        for option in ("resources", "class-dir", "native"):
            folder = os.path.join(self.tmp, option)
            os.makedirs(os.path.join(folder, "sub"))
            with open(os.path.join(folder, "sub", "libdata.so"), "w") as f:
                f.write(option)
            folders[option] = folder
        link = os.path.join(self.tmp, "link")
        os.symlink(folders["resources"], link)
        cases = [
            ("resources", os.path.join(folders["resources"], "App.app"), []),
            ("class-dir", os.path.join(folders["class-dir"], "sub", "App.app"), []),
            ("native", os.path.join(folders["native"], "App.app"), []),
            ("resources", os.path.join(link, "App.app"), []),
            ("resources", folders["resources"], ["--force"]),
        ]
        for option, out, extra in cases:
            with self.subTest(option=option, out=out):
                before = tree(self.tmp)
                result = tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", "org.first.Main",
                                          "--jar", jar, "--link-runtime", "--launcher", TEST_LAUNCHER,
                                          f"--{option}", folders[option], *extra], timeout=120)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"tavrel-pack: --out {out} lies inside --{option} {folders[option]}, "
                                                "whose content the bundle copies; choose a place outside it\n")
                self.assertEqual(tree(self.tmp), before, "something was changed")


    def pack(self, out, *extra):
        jar = os.path.join(self.tmp, "app.jar")
        if not os.path.exists(jar):
            make_jar(jar)
        return tavrel_test.run([PACK, "bundle", "--out", out, "--main-class", "org.first.Main", "--jar", jar,
                                "--link-runtime", "--launcher", TEST_LAUNCHER, *extra], timeout=120)

    def test_a_link_back_to_a_folder_that_holds_it_or_to_nothing_is_refused(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(outside, "folder", "deeper"))
        with open(os.path.join(outside, "big"), "wb") as f:
            f.write(b"x" * 65536)
        folder = os.path.join(outside, "folder")
        links = [
            ("resources", "up", "..", os.path.join(folder, "up"), outside),
            ("class-dir", os.path.join("deeper", "self"), ".", os.path.join(folder, "deeper", "self"),
             os.path.join(folder, "deeper")),
            ("native", "top", folder, os.path.join(folder, "top"), folder),
            ("resources", "gone", "nowhere", os.path.join(folder, "gone"), None),
        ]
        out_dir = os.path.join(self.tmp, "out")
        os.mkdir(out_dir)
        make_jar(os.path.join(self.tmp, "app.jar"))
        for option, name, target, link, holder in links:
            with self.subTest(option=option, link=name):
                os.symlink(target, os.path.join(folder, name))
                before = tree(self.tmp)
                result = self.pack(os.path.join(out_dir, "App.app"), f"--{option}", folder)
                self.assertEqual(result.returncode, 1)
                problem = (f"leads back to {holder}, which holds it, so its copy would never end" if holder
                           else "is a link that leads nowhere")
                self.assertEqual(result.stderr, f"tavrel-pack: --{option} {folder}: {link} {problem}\n")
                self.assertEqual(tree(self.tmp), before, "something was changed")
                os.remove(os.path.join(folder, name))

    def test_what_is_neither_a_file_nor_a_folder_is_named_up_front(self):
        folder = os.path.join(self.tmp, "folder")
        os.makedirs(os.path.join(folder, "sub"))
        fifo = os.path.join(folder, "sub", "pipe")
        os.mkfifo(fifo)
        device = os.path.join(self.tmp, "device")
        os.makedirs(device)
        os.symlink("/dev/null", os.path.join(device, "null"))
        out = os.path.join(self.tmp, "out", "App.app")
        cases = [
            (["--resources", folder], f"--resources {folder}: {fifo} is not a regular file or a folder, "
                                      "which a bundle cannot carry"),
            (["--class-dir", device], f"--class-dir {device}: {device}/null is not a regular file or a folder, "
                                      "which a bundle cannot carry"),
            (["--native", fifo], f"--native {fifo} is not a regular file or a folder"),
        ]
        make_jar(os.path.join(self.tmp, "app.jar"))
        for extra, message in cases:
            with self.subTest(extra[0]):
                before = tree(self.tmp)
                result = self.pack(out, *extra)
                self.assertEqual((result.returncode, result.stderr), (1, f"tavrel-pack: {message}\n"))
                self.assertEqual(tree(self.tmp), before, "something was changed")

    def test_the_links_of_a_native_folder_are_carried_as_what_they_lead_to(self):
        natives = os.path.join(self.tmp, "natives")
        os.mkdir(natives)
        with open(os.path.join(self.tmp, "libelsewhere.so"), "w") as f:
            f.write("elsewhere")
        with open(os.path.join(natives, "libfoo.so.1"), "w") as f:
            f.write("foo")
        os.symlink("libfoo.so.1", os.path.join(natives, "libfoo.so"))
        os.symlink(os.path.join("..", "libelsewhere.so"), os.path.join(natives, "libelsewhere.so"))
        app = os.path.join(self.tmp, "App.app")
        result = self.pack(app, "--native", natives)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree(os.path.join(app, "Contents", "native")),
                         {"libfoo.so.1": b"foo", "libfoo.so": b"foo", "libelsewhere.so": b"elsewhere"})


class OutputsAreRegularFiles(tavrel_test.TemporaryDirectoryTestCase):

    def test_other_kinds_of_file_are_refused(self):
        block = os.path.join(self.tmp, "good.block")
        tavrel_test.pack("block", "--out", block, "--main-class", "M")
        launcher = copy_test_launcher(self.tmp)
        target = os.path.join(self.tmp, "target")
        with open(target, "w") as f:
            f.write("kept")
        kinds = {"fifo": lambda path: os.mkfifo(path),
                 "symbolic link": lambda path: os.symlink(target, path),
                 "directory": lambda path: os.mkdir(path)}
        try:
            os.mknod(os.path.join(self.tmp, "probe-device"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
            os.remove(os.path.join(self.tmp, "probe-device"))
            kinds["device"] = lambda path: os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))
        except PermissionError:
            pass  # only root makes device nodes; the other kinds still show the rule
        commands = {"block": lambda out: ["block", "--out", out, "--main-class", "M"],
                    "burn": lambda out: ["burn", "--launcher", launcher, "--block", block, "--out", out]}
        for kind, make in kinds.items():
            for command, arguments in commands.items():
                with self.subTest(kind=kind, command=command):
                    out = os.path.join(self.tmp, f"{command}-{kind.replace(' ', '-')}")
                    make(out)
                    before = os.lstat(out)
                    result = tavrel_test.run([PACK, *arguments(out)])
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, f"tavrel-pack: {out} exists and is not a regular file; "
                                                    "tavrel-pack writes only regular files\n")
                    after = os.lstat(out)
                    self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
        with open(target) as f:
            self.assertEqual(f.read(), "kept")
        self.assertFalse([name for name in os.listdir(self.tmp) if name.startswith(".")],
                         "a temporary file was left behind")


# bin/jlink of a JDK that passes for one: it opens the test's FIFO, starts a process of its own
# that keeps the FIFO open too, says it is ready and waits for ever. The FIFO reaches its end
# only when both are gone.
WAITING_JLINK = """#!/bin/sh
exec 3>"$TAVREL_TEST_READY"
sleep 600 &
echo "ready $$" >&3
wait
"""


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


class StopSignals(tavrel_test.TemporaryDirectoryTestCase):

    def setUp(self):
        super().setUp()
        self.out_dir = os.path.join(self.tmp, "out")
        os.mkdir(self.out_dir)
        self.ready = os.path.join(self.tmp, "ready")
        os.mkfifo(self.ready)

    def start(self, arguments):
        """tavrel-pack bundle with `arguments`, and the FIFO's read end (opened without waiting
        for a writer, so that a tavrel-pack that fails early cannot hang the test)."""
        fifo = os.open(self.ready, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fifo)
        pack = subprocess.Popen([PACK, "bundle", *arguments], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                env=tavrel_test.clean_env(TAVREL_TEST_READY=self.ready))
        self.addCleanup(pack.kill)
        return pack, fifo

    def read_fifo(self, pack, fifo, until):
        """What the FIFO's writers wrote, once `until` (of the text so far and whether every writer
        has closed its end) holds. Fails when tavrel-pack ends or writes an error first. The wait
        ends by events; the limit only keeps a fault from hanging the run."""
        text, ended = b"", False
        while not until(text, ended):
            readable, _, _ = select.select([fifo, pack.stderr], [], [], 120)
            self.assertTrue(readable, f"nothing happened; so far {text!r}")
            if pack.stderr in readable:
                self.fail(f"tavrel-pack ended or failed first: {pack.stderr.read()}")
            data = os.read(fifo, 4096)
            text += data
            # A writer has opened the FIFO by now (select saw it), so an empty read is its end.
            ended = data == b""
        return text.decode()

    def stop(self, pack, signal_number):
        pack.send_signal(signal_number)
        out, err = pack.communicate(timeout=120)
        self.assertEqual(pack.returncode, -signal_number, err)
        self.assertEqual(err, f"tavrel-pack: stopped by signal {signal_number} "
                              f"({signal.strsignal(signal_number)})\n")
        return out

    def test_during_jlink_the_whole_group_is_killed_and_nothing_is_left(self):
        jdk = fake_jdk(os.path.join(self.tmp, "jdk"), WAITING_JLINK)
        jar = make_jar(os.path.join(self.tmp, "app.jar"))
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(signal_number).name):
                pack, fifo = self.start(["--out", os.path.join(self.out_dir, "Sample.app"), "--main-class",
                                         "a.B", "--jar", jar, "--runtime", jdk, "--modules", "java.base",
                                         "--launcher", TEST_LAUNCHER])
                line = self.read_fifo(pack, fifo, lambda text, ended: text.endswith(b"\n"))
                jlink = int(line.split()[1])
                self.addCleanup(kill_group, jlink)  # should the fault be back
                self.assertEqual(os.getpgid(jlink), jlink, "jlink runs in a process group of its own")
                self.assertNotEqual(os.getpgid(jlink), os.getpgid(pack.pid))
                self.stop(pack, signal_number)
                # The end of the FIFO: jlink and the process it started are both gone.
                readable, _, _ = select.select([fifo], [], [], 120)
                self.assertTrue(readable, "jlink's process group is still running")
                self.assertEqual(os.read(fifo, 4096), b"")
                self.assertEqual(os.listdir(self.out_dir), [], "a staging directory was left behind")

    def test_during_the_training_run_it_is_killed_and_its_scratch_is_removed(self):
        jar = make_trainee_jar(self.tmp)
        app = os.path.join(self.out_dir, "Trainee.app")
        # The trainee writes the id of a process it started into the FIFO, then waits for ever.
        pack, fifo = self.start(["--out", app, "--main-class", MAIN_CLASS, "--jar", jar, "--console",
                                 "--link-runtime", "--launcher", LAUNCHER, "--app-cds", "hang", self.ready])
        child = self.read_fifo(pack, fifo, lambda text, ended: ended)
        self.addCleanup(kill_group, os.getpgid(int(child)))  # should the fault be back
        out = self.stop(pack, signal.SIGTERM)
        self.assertNotIn("The bundle is ready", out)
        self.assertTrue(has_ended(child), "the training run's child process is still running")
        self.assertEqual(os.listdir(self.out_dir), ["Trainee.app"], "the training scratch was left behind")
        self.assertNotIn("app-cds.jsa", os.listdir(os.path.join(app, "Contents", "Resources")))

    def test_a_bundle_in_its_training_run_is_not_replaced_by_another_pack(self):
        jar = make_trainee_jar(self.tmp)
        app = os.path.join(self.out_dir, "Trainee.app")
        arguments = ["--out", app, "--main-class", MAIN_CLASS, "--jar", jar, "--console", "--link-runtime",
                     "--launcher", LAUNCHER, "--force"]
        pack, fifo = self.start([*arguments, "--app-cds", "hang", self.ready])
        child = self.read_fifo(pack, fifo, lambda text, ended: ended)
        self.addCleanup(kill_group, os.getpgid(int(child)))  # should the fault be back
        before = tree(self.out_dir)
        # Its launcher and archive would be written into the second pack's bundle.
        second = tavrel_test.run([PACK, "bundle", *arguments, "--arg=second"], timeout=120)
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stderr, f"tavrel-pack: {app} is still being built by another tavrel-pack; "
                                        "nothing was changed\n")
        self.assertEqual(tree(self.out_dir), before, "something was changed")
        self.stop(pack, signal.SIGTERM)
        result = tavrel_test.run([PACK, "bundle", *arguments, "--arg=second"], timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(shown_record(os.path.join(app, "Contents", "MacOS", "main"))["app_args"], [b"second"])

    @unittest.skipIf(find_aot_jdk() is None, "skipped: no JDK 25 or newer in /usr/lib/jvm to train a cache with")
    def test_a_stopped_training_of_a_cache_leaves_none_of_its_files_and_the_next_run_works(self):
        jar = make_trainee_jar(self.tmp)
        app = os.path.join(self.out_dir, "Trainee.app")
        arguments = ["--out", app, "--main-class", MAIN_CLASS, "--jar", jar, "--console", "--link-runtime",
                     "--runtime", find_aot_jdk(), "--launcher", LAUNCHER, "--force"]
        pack, fifo = self.start([*arguments, "--app-cds", "hang", self.ready])
        child = self.read_fifo(pack, fifo, lambda text, ended: ended)
        self.addCleanup(kill_group, os.getpgid(int(child)))  # should the fault be back
        self.stop(pack, signal.SIGINT)
        self.assertTrue(has_ended(child), "the training run's child process is still running")
        self.assertEqual(os.listdir(os.path.join(app, "Contents", "Resources")), ["trainee.jar"])
        result = tavrel_test.run([PACK, "bundle", *arguments], timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(os.listdir(self.out_dir), ["Trainee.app"])


if __name__ == "__main__":
    unittest.main()
