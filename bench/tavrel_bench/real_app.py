"""A real application as Debian ships it: SVNKit's command line (`jsvn --version`), packed in one
command with the default jlink runtime and with --app-cds, against the java command of its Debian
launcher on the full JDK; and what the default service-provider modules add to a runtime, each on
its own and together, measured with jlink on the same JDK."""

import os
import subprocess

from . import subjects, timing
from .table import Row, mib, section

CLI_JAR = "/usr/share/svnkit/svnkit-cli.jar"
MAIN = "org.tmatesoft.svn.cli.SVN"
OPTIONS = ["-Djava.util.logging.config.file=/etc/svnkit/logging.properties", "-Dsun.io.useCanonCaches=false"]
# The service-provider modules that every runtime but an explicit --modules list holds, on
# top of jdeps's modules with --modules detected (tools/pack/runtime_image.h).
SERVICE_MODULES = ["jdk.charsets", "jdk.crypto.cryptoki", "jdk.crypto.ec", "jdk.localedata", "jdk.zipfs"]


def _pack(pack, out, *extra):
    subprocess.run([pack, "bundle", "--out", out, "--name", "jsvn", "--console", "--jar", CLI_JAR,
                    "--main-class", MAIN, *[f"--option={o}" for o in OPTIONS], *extra],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    return os.path.join(out, "Contents", "MacOS", "jsvn")


def _linked_size(jdk, work, name, modules):
    out = os.path.join(work, f"modules-{name}")
    subprocess.run([os.path.join(jdk, "bin", "jlink"), "--module-path", os.path.join(jdk, "jmods"),
                    "--add-modules", ",".join(modules), "--no-header-files", "--no-man-pages",
                    "--generate-cds-archive", "--output", out],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    return subjects.tree_size(out)


def rows(builder, env, rounds, wall_rows):
    if not os.path.exists(CLI_JAR):
        return [section("Real application: SVNKit"), Row("jsvn --version", "not available",
                                                         note="the Debian package svnkit is not installed")]
    work = builder.work
    plain = _pack(builder.pack, os.path.join(work, "jsvn.app"))
    trained = _pack(builder.pack, os.path.join(work, "jsvn-cds.app"), "--app-cds", "--version")
    java = [os.path.join(builder.jdk, "bin", "java"), *OPTIONS, "-classpath", CLI_JAR, MAIN]
    commands = {"tavrel, jlink": [plain, "--version"], "tavrel --app-cds, jlink": [trained, "--version"],
                "Debian's java command, full JDK": [*java, "--version"]}
    times = timing.interleaved(commands, rounds, env)
    result = wall_rows("SVNKit jsvn --version (a real application)", times, [
        ("tavrel, jlink", "Debian's java command, full JDK", None, ""),
        ("tavrel --app-cds, jlink", "Debian's java command, full JDK", None, ""),
    ], rounds)

    result.append(section("What the default service-provider modules add to a jlink runtime"))
    base = _linked_size(builder.jdk, work, "base", ["java.base"])
    present = [m for m in SERVICE_MODULES if os.path.exists(os.path.join(builder.jdk, "jmods", f"{m}.jmod"))]
    for module in present:
        result.append(Row(f"+ {module}", mib(_linked_size(builder.jdk, work, module, ["java.base", module]) - base),
                          note="on java.base alone"))
    result.append(Row("+ all of them", mib(_linked_size(builder.jdk, work, "all", ["java.base", *present]) - base),
                      note=f"java.base alone: {mib(base)}"))
    return result
