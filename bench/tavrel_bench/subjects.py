"""The commands the bench compares, built in a work directory: tavrel bundles packed by
tavrel-pack (with a jlink runtime, with its class-data archive removed, with a linked JDK, with
an application class-data archive), and their peers on the same jars and runtime: `java` with
the very options burned into the bundle, a jpackage app image, and the floor launcher."""

import glob
import json
import os
import shutil
import stat
import subprocess

FLOOR_NAME = "tavrel-bench-floor"


def _run(command, what, timeout=900, env=None):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace", timeout=timeout,
                            env=env)
    if result.returncode != 0:
        raise RuntimeError(f"{what} failed (status {result.returncode}):\n{result.stdout[-3000:]}")
    return result.stdout


def tree_size(path):
    """Bytes of the regular files under `path`, symbolic links not followed (a link counts as
    nothing), each file counted once however many hard links it has."""
    seen = set()
    total = 0
    for root, _, files in os.walk(path, followlinks=False):
        for name in files:
            info = os.lstat(os.path.join(root, name))
            if not stat.S_ISREG(info.st_mode):
                continue
            if (info.st_dev, info.st_ino) in seen:
                continue
            seen.add((info.st_dev, info.st_ino))
            total += info.st_size
    return total


def feature_version(jdk):
    """The feature version of the JDK at `jdk` from its release file (25 for "25.0.3"), or None."""
    try:
        with open(os.path.join(jdk, "release"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        if line.startswith('JAVA_VERSION="'):
            parts = line[len('JAVA_VERSION="'):].rstrip('"').split(".")
            if parts[0] == "1" and len(parts) > 1:
                parts = parts[1:]
            return int(parts[0]) if parts[0].isdigit() else None
    return None


def newer_jdk(directory="/usr/lib/jvm", at_least=24):
    """The newest JDK of version `at_least` or later under `directory` (one with bin/java), or
    None: Debian 12 ships JDK 17 only."""
    found = []
    try:
        names = os.listdir(directory)
    except OSError:
        return None
    for name in names:
        home = os.path.join(directory, name)
        version = feature_version(home)
        if version is not None and version >= at_least and os.path.isfile(os.path.join(home, "bin", "java")) \
                and not os.path.islink(home):
            found.append((version, home))
    return max(found)[1] if found else None


class Bundle:
    """A packed bundle: its launcher, its Resources directory, its runtime's home and the JVM
    options of its block with the Resources directory in place of every "&&"."""

    def __init__(self, app, pack):
        self.app = app
        macos = os.path.join(app, "Contents", "MacOS")
        launchers = [name for name in os.listdir(macos)
                     if name != FLOOR_NAME and os.access(os.path.join(macos, name), os.X_OK)]
        if len(launchers) != 1:
            raise RuntimeError(f"expected one launcher in {macos}, found {launchers}")
        self.launcher = os.path.join(macos, launchers[0])
        self.resources = os.path.realpath(os.path.join(app, "Contents", "Resources"))
        self.home = os.path.join(app, "Contents", "runtime", "Contents", "Home")
        block = json.loads(_run([pack, "show", "--json", self.launcher], "tavrel-pack show"))
        self.main_class = block["main_class"]
        self.options = [option.replace("&&", self.resources) for option in block["jvm_options"]]

    def command(self, arguments=()):
        return [self.launcher, *arguments]

    def java_command(self, java_home=None, extra_options=(), arguments=()):
        """`java` of `java_home` (default: the bundle's own runtime) with the bundle's options."""
        java = os.path.join(java_home or self.home, "bin", "java")
        return [java, *self.options, *extra_options, self.main_class, *arguments]

    def floor_command(self, floor_binary, arguments=()):
        """The floor launcher, copied beside the bundle's launcher so that its run-path list
        finds the bundle's runtime, with the bundle's options."""
        target = os.path.join(os.path.dirname(self.launcher), FLOOR_NAME)
        if not os.path.exists(target):
            shutil.copy2(floor_binary, target)
        return [target, *self.options, self.main_class, *arguments]

    def cds_archives(self):
        return glob.glob(os.path.join(self.home, "lib", "server", "classes*.jsa"))


class Builder:
    """Packs bundles and their peers under `work`."""

    def __init__(self, build, work, jdk):
        self.build = build
        self.work = work
        self.jdk = jdk
        self.pack = os.path.join(build, "bin", "tavrel-pack")
        self.floor = os.path.join(build, "bin", "tavrel-bench-floor")
        self.launcher_jar = os.path.join(build, "lib", "tavrel-launcher.jar")
        self._help = None

    def jar(self, app):
        return os.path.join(self.build, "bench", f"{app}.jar")

    def pack_supports(self, option):
        if self._help is None:
            self._help = _run([self.pack, "bundle", "--help"], "tavrel-pack bundle --help")
        return option in self._help

    def bundle(self, name, app, main_class, options=()):
        """Packs `app`'s jar into work/NAME.app with `options` for tavrel-pack bundle."""
        out = os.path.join(self.work, f"{name}.app")
        _run([self.pack, "bundle", "--out", out, "--name", name, "--main-class", main_class,
              "--jar", self.jar(app), *options], f"packing {name}")
        return Bundle(out, self.pack)

    def without_cds(self, bundle, name):
        """A copy of `bundle` whose runtime has no class-data archive."""
        out = os.path.join(self.work, f"{name}.app")
        shutil.copytree(bundle.app, out, symlinks=True)
        copy = Bundle(out, self.pack)
        if os.path.islink(os.path.join(out, "Contents", "runtime", "Contents", "Home")):
            raise RuntimeError("the bundle's runtime is a link; its archive cannot be removed from a copy")
        for archive in copy.cds_archives():
            os.remove(archive)
        return copy

    def jpackage_image(self, bundle, name, app):
        """A jpackage app image of the same jars on a copy of the bundle's runtime; returns its
        launcher, or None without jpackage."""
        jpackage = os.path.join(self.jdk, "bin", "jpackage")
        if not os.path.exists(jpackage):
            return None
        inputs = os.path.join(self.work, f"{name}-input")
        os.makedirs(inputs)
        shutil.copy(self.jar(app), inputs)
        shutil.copy(self.launcher_jar, inputs)
        dest = os.path.join(self.work, f"{name}-jpackage")
        _run([jpackage, "--type", "app-image", "--dest", dest, "--name", name, "--input", inputs,
              "--main-jar", f"{app}.jar", "--main-class", bundle.main_class,
              "--runtime-image", os.path.realpath(bundle.home)], f"jpackage {name}")
        return os.path.join(dest, name, "bin", name)

    def aot_cache(self, bundle, name, env, java_home):
        """Extra options that make `java` of `java_home` (JDK 25 or newer) map an ahead-of-time
        cache written by one training run of the bundle's application."""
        return self._trained(bundle, f"{name}.aot", env, java_home, "-XX:AOTCacheOutput=", "-XX:AOTCache=")

    def dynamic_archive(self, bundle, name, env, java_home=None):
        """Extra options that make `java` (of `java_home`, default the bundle's runtime) map a
        dynamic class-data archive written by one training run of the bundle's application."""
        return self._trained(bundle, f"{name}.jsa", env, java_home, "-XX:ArchiveClassesAtExit=",
                             "-XX:SharedArchiveFile=")

    def _trained(self, bundle, file_name, env, java_home, writes, maps):
        """One training run of `java` with the option `writes` naming work/FILE_NAME; the option
        `maps` that uses what it wrote."""
        path = os.path.join(self.work, file_name)
        _run(bundle.java_command(java_home, [writes + path]), f"training run for {file_name}", timeout=300, env=env)
        if not os.path.exists(path):
            raise RuntimeError(f"the training run for {file_name} wrote nothing")
        return [maps + path]
