"""End-to-end tests of tavrel-pack package: the download unpacks with GNU tar and bsdtar without
a word into <Name>.app (names outside ASCII and long names too, and the update archive that
publish writes likewise, named after the bundle's name); the installer refuses a copy whose
payload was damaged; the Debian package carries what dpkg-deb should show, passes lintian but
for the tags a package in /opt must carry, installs into a root of its own and starts from
there, where its root-owned copy's update offer says why it cannot install in place; and package
replaces no file."""

import os
import pty
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import tavrel_test
from installer_support import (CONSOLE_IDENTIFIER, GUI_IDENTIFIER, MAINTAINER, WINDOW_CLASS, entry_values,
                               exec_words, package, release, remove_release, run_ok, tree, tree_digest)

UTF8 = {"LANG": "C.UTF-8", "LC_ALL": None}
C_LOCALE = {"LANG": None, "LC_ALL": "C"}


def tearDownModule():
    remove_release()


class Download(tavrel_test.TemporaryDirectoryTestCase):
    def unpack_silently(self, archive, top):
        """Unpacks `archive` with GNU tar and, when installed, bsdtar, in the C and a UTF-8 locale:
        each prints nothing and leaves only `top`; returns the folders unpacked into."""
        folders = []
        for tool in ("tar", "bsdtar"):
            if not shutil.which(tool):
                continue
            for locale in (UTF8, C_LOCALE):
                into = tempfile.mkdtemp(dir=self.tmp)
                result = tavrel_test.run([tool, "-xzf", archive, "-C", into], env=tavrel_test.clean_env(**locale))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""), (tool, locale))
                self.assertEqual(os.listdir(into), [top], (tool, locale))
                folders.append(into)
        return folders

    def test_the_download_unpacks_silently_into_the_bundle_folder(self):
        r = release()
        for bundle, (download, installer, deb), name in [(r.gui, r.gui_files, "Café"),
                                                         (r.console, r.console_files, "Tally Tool")]:
            with self.subTest(name=name):
                self.assertEqual(os.path.basename(download), f"{name}-{self.version(bundle)}-linux-x86_64.tar.gz")
                self.assertEqual(os.path.basename(installer), f"{name}-{self.version(bundle)}-linux-x86_64.sh")
                for into in self.unpack_silently(download, name + ".app"):
                    self.assertEqual(tree_digest(os.path.join(into, name + ".app")), tree_digest(bundle))

    def version(self, bundle):
        import plistlib
        with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
            return plistlib.load(f)["CFBundleVersion"]

    def test_long_names_outside_ascii_unpack_silently_too(self):
        r = release()
        bundle = os.path.join(self.tmp, "copy.app")
        shutil.copytree(r.console, bundle, symlinks=True)
        deep = os.path.join(bundle, "Contents", "Resources", "données", "é" * 40, "ü" * 40)
        os.makedirs(deep)
        with open(os.path.join(deep, "naïve-" + "ø" * 60 + ".txt"), "w") as f:
            f.write("crème\n")
        os.symlink("../" + "é" * 40 + "/" + "ü" * 40 + "/naïve-" + "ø" * 60 + ".txt",
                   os.path.join(bundle, "Contents", "Resources", "données", "lien-" + "å" * 50))
        download, _, _ = package(bundle, os.path.join(self.tmp, "out"))
        for into in self.unpack_silently(download, "Tally Tool.app"):
            self.assertEqual(tree_digest(os.path.join(into, "Tally Tool.app")), tree_digest(bundle))

    def test_the_update_archive_is_named_after_the_bundle_and_unpacks_silently(self):
        r = release()
        archive = os.path.join(r.site, "Café-1.0.2.tar.gz")
        self.assertTrue(os.path.isfile(archive), os.listdir(r.site))
        for into in self.unpack_silently(archive, "Contents"):
            self.assertEqual(tree_digest(into), tree_digest(r.gui_new))
        with tarfile.open(archive) as members:
            self.assertEqual(members.getnames()[0], "Contents")

    def test_an_installer_with_a_damaged_payload_installs_nothing(self):
        _, installer, _ = release().gui_files
        damaged = os.path.join(self.tmp, "damaged.sh")
        shutil.copy(installer, damaged)
        with open(damaged, "r+b") as f:
            f.seek(-1000, os.SEEK_END)
            byte = f.read(1)
            f.seek(-1000, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0xFF]))
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        result = tavrel_test.run(["sh", damaged], env=tavrel_test.clean_env(HOME=home, **UTF8), timeout=120)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "This installer is damaged (its archive.tar.gz does not match); download it again.\n"))
        self.assertEqual(os.listdir(home), [])

    def test_the_installer_refuses_to_be_read_from_a_pipe(self):
        _, installer, _ = release().gui_files
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        with open(installer, "rb") as f:
            result = subprocess.run(["sh"], stdin=f, env=tavrel_test.clean_env(HOME=home), capture_output=True,
                                    timeout=120)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"Run this installer as a file (sh FILE), not from a pipe.\n"))
        self.assertEqual(os.listdir(home), [])


class DebianPackage(tavrel_test.TemporaryDirectoryTestCase):
    def fields(self, deb):
        out = run_ok(["dpkg-deb", "--field", deb]).stdout
        fields = {}
        for line in out.splitlines():
            if not line.startswith(" "):
                key, _, value = line.partition(": ")
                fields[key] = value
        return fields

    def contents(self, deb):
        """{path: (mode text, link target)} of the package's files."""
        entries = {}
        for line in run_ok(["dpkg-deb", "--contents", deb]).stdout.splitlines():
            parts = line.split(None, 5)
            mode, path = parts[0], parts[5]
            target = None
            if " -> " in path:
                path, target = path.split(" -> ")
            entries[path] = (mode, target)
        return entries

    def test_the_package_names_what_the_bundle_needs_and_carries_it_where_debian_expects(self):
        r = release()
        cases = [
            # (deb, package, bundle folder, identifier, console)
            (r.gui_files[2], "caf", "Café.app", GUI_IDENTIFIER, False),
            (r.console_files[2], "tally-tool", "Tally Tool.app", CONSOLE_IDENTIFIER, True),
        ]
        for deb, name, folder, identifier, console in cases:
            with self.subTest(package=name):
                fields = self.fields(deb)
                self.assertEqual(os.path.basename(deb), f"{name}_{fields['Version']}_amd64.deb")
                self.assertEqual((fields["Package"], fields["Architecture"], fields["Maintainer"]),
                                 (name, "amd64", MAINTAINER))
                depends = [d.split(" ")[0] for d in fields["Depends"].split(", ")]
                self.assertIn("libc6", depends)
                if console:
                    self.assertNotIn("libgtk-3-0", depends)
                    self.assertEqual(fields["Recommends"], "libgtk-3-0")
                    self.assertNotIn("libcurl4", depends)
                else:
                    self.assertIn("libgtk-3-0", depends)
                    self.assertIn("libasound2", depends)  # java.desktop's sound library
                    for library in ("libarchive13", "libcurl4", "libssl3", "libplist3"):
                        self.assertIn(library, depends)  # the update framework's
                    self.assertNotIn("Recommends", fields)
                for package_name in depends:  # every one is a package this machine has
                    status = tavrel_test.run(["dpkg-query", "-W", "-f", "${Status}", package_name]).stdout
                    self.assertEqual(status, "install ok installed", package_name)
                contents = self.contents(deb)
                launcher = f"/opt/{name}/{folder}/Contents/MacOS/{name}"
                self.assertEqual(contents[f"./usr/bin/{name}"], ("lrwxrwxrwx", launcher))
                self.assertEqual(contents["." + launcher][0], "-rwxr-xr-x")
                self.assertIn(f"./usr/share/applications/{identifier}.desktop", contents)
                self.assertIn(f"./usr/share/doc/{name}/copyright", contents)
                self.assertIn(f"./usr/share/doc/{name}/changelog.gz", contents)
                self.assertEqual(f"./usr/share/icons/hicolor/48x48/apps/{identifier}.png" in contents, not console)
                self.assertTrue(all(path.startswith(("./opt/", "./usr/")) or path == "./" for path in contents))
                # No maintainer scripts: dpkg's triggers refresh the menu and icon caches.
                control = run_ok(["dpkg-deb", "--info", deb]).stdout
                for script in ("preinst", "postinst", "prerm", "postrm"):
                    self.assertNotIn(script, control)

    @unittest.skipUnless(shutil.which("lintian"), "needs lintian")
    def test_lintian_finds_only_what_a_package_in_opt_carries(self):
        # dir-or-file-in-opt: Debian's own archive keeps /opt free; the packages are
        # third-party ones, which belong there. The warnings: the bundle's jars are in the
        # bundle, not /usr/share/java; the command is the application's and has no manual page;
        # the default copyright file names no copyright holder (--copyright gives the real one).
        expected = {"E": {"dir-or-file-in-opt"},
                    "W": {"jar-not-in-usr-share", "no-manual-page", "copyright-without-copyright-notice"}}
        for deb in (release().gui_files[2], release().console_files[2]):
            result = tavrel_test.run(["lintian", "--tag-display-limit", "0", deb], timeout=300)
            found = {"E": set(), "W": set()}
            for line in result.stdout.splitlines():
                kind, _, rest = line.partition(": ")
                if kind in found:
                    found[kind].add(rest.split(": ", 1)[1].split(" ")[0])
            self.assertTrue(found["E"] <= expected["E"], result.stdout)
            self.assertTrue(found["W"] <= expected["W"], result.stdout)

    def test_installed_into_a_root_of_its_own_it_starts(self):
        r = release()
        for deb, name, folder, identifier, words in [
                (r.gui_files[2], "caf", "Café.app", GUI_IDENTIFIER, ["print"]),
                (r.console_files[2], "tally-tool", "Tally Tool.app", CONSOLE_IDENTIFIER, [])]:
            with self.subTest(package=name):
                root = os.path.join(self.tmp, name + " root")
                os.makedirs(os.path.join(root, "var", "lib", "dpkg", "updates"))
                os.makedirs(os.path.join(root, "var", "lib", "dpkg", "info"))
                open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
                # The dependencies are this machine's, not the empty root's.
                run_ok(["dpkg", "--root", root, "--force-depends", "--install", deb])
                self.assertEqual(run_ok(["dpkg", "--root", root, "-s", name]).stdout.splitlines()[1],
                                 "Status: install ok installed")
                entry = os.path.join(root, "usr", "share", "applications", identifier + ".desktop")
                validated = tavrel_test.run(["desktop-file-validate", entry])
                self.assertEqual((validated.returncode, validated.stdout), (0, ""))
                values = entry_values(entry)
                launcher = f"/opt/{name}/{folder}/Contents/MacOS/{name}"
                self.assertEqual(exec_words(values["Exec"]), [launcher])
                self.assertEqual(values["Terminal"], "true" if not words else "false")
                if words:
                    self.assertEqual((values["Icon"], values["StartupWMClass"]), (identifier, WINDOW_CLASS))
                self.assertEqual(os.readlink(os.path.join(root, "usr", "bin", name)), launcher)
                result = tavrel_test.run([root + launcher, *words], env=tavrel_test.clean_env(**UTF8), timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(f"first-install: {'1.0.1' if words else '2.0.0'} "
                                                         f"dir={root}/opt/{name}/{folder}/Contents/Resources"),
                                result.stdout)
                run_ok(["dpkg", "--root", root, "--purge", name])
                self.assertEqual(tree(os.path.join(root, "opt")), [])


    @unittest.skipUnless(os.geteuid() == 0, "needs root, to install the package and run it as another user")
    def test_a_copy_from_the_package_says_why_it_cannot_update_in_place(self):
        # The package's copy belongs to root; its user (here nobody) gets an offer that says so,
        # with the download link, and the old version starts.
        r = release()
        os.chmod(self.tmp, 0o755)
        root = os.path.join(self.tmp, "root")
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", "updates"))
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", "info"))
        open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
        run_ok(["dpkg", "--root", root, "--force-depends", "--install", r.gui_files[2]])
        user_folders = {name: os.path.join(self.tmp, name) for name in ("home", "state", "cache")}
        for folder in user_folders.values():
            os.mkdir(folder)
            os.chown(folder, 65534, 65534)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = tavrel_test.clean_env(HOME=user_folders["home"], XDG_STATE_HOME=user_folders["state"],
                                    XDG_CACHE_HOME=user_folders["cache"], FORCE_UPDATE_CHECK="1",
                                    TAVREL_LOG_STDERR="1", **UTF8)
        bundle = os.path.join(root, "opt", "caf", "Café.app")
        process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "caf"), "print"], env=env,
                                   stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   user=65534, group=65534, extra_groups=[], cwd=user_folders["home"])
        os.close(slave)
        out, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))
        self.assertTrue(out.decode().startswith("first-install: 1.0.1 "), out)
        self.assertIn(f"The application at {bundle} belongs to another user. To update, download the new "
                      "version and replace the application yourself, or ask whoever installed it.", err.decode())
        self.assertIn("You can download it by hand from:", err.decode())


class Refusals(tavrel_test.TemporaryDirectoryTestCase):
    def test_package_replaces_no_file_and_leaves_none_behind(self):
        r = release()
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        taken = os.path.join(out, "caf_1.0.1_amd64.deb")
        with open(taken, "w") as f:
            f.write("the publisher's\n")
        result = tavrel_test.run([tavrel_test.PACK, "package", "--bundle", r.gui, "--out", out,
                                  "--maintainer", MAINTAINER])
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"tavrel-pack: {taken} exists; tavrel-pack replaces no file, so remove it (or "
                             "choose another --out) and package again\n"))
        self.assertEqual(os.listdir(out), ["caf_1.0.1_amd64.deb"])
        with open(taken) as f:
            self.assertEqual(f.read(), "the publisher's\n")

    def test_package_refuses_what_cannot_stand_in_a_debian_package(self):
        r = release()
        for maintainer, error in [("Nobody", '--maintainer "Nobody" is not NAME <ADDRESS>'),
                                  ("A <a@b>, B <b@c>", '--maintainer "A <a@b>, B <b@c>" is not NAME <ADDRESS>')]:
            out = os.path.join(self.tmp, "out")
            result = tavrel_test.run([tavrel_test.PACK, "package", "--bundle", r.console, "--out", out,
                                      "--maintainer", maintainer], timeout=300)
            self.assertEqual((result.returncode, result.stderr), (1, f"tavrel-pack: {error}\n"))
            self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
