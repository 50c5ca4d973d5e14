#!/usr/bin/env python3
"""What the runtime's module set costs: Hello and two Debian applications (jython, groovy)
packed three ways, with the default runtime (the modules java resolves for class-path code),
with --modules detected (jdeps's modules and the service modules) and with --modules ALL (every
module of the JDK), beside the JDK folder itself. For each: the runtime's size on disk, the
classes a start loads and how many of them the runtime's class-data archive maps, whole-run
instructions (callgrind, JIT compiler threads left out) and wall time
(interleaved rounds, with each command's own noise). Run on demand; it asserts nothing.

    python3 bench/runtime_modules.py [--rounds N] [--repeats N] [--build-dir DIR] [--cpus LIST]"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tavrel_bench import callgrind, subjects, timing  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JDK = "/usr/lib/jvm/java-17-openjdk-amd64"
CHOICES = {"default": [], "detected": ["--modules", "detected"], "ALL": ["--modules", "ALL"]}


def groovy_jar():
    found = sorted(glob.glob("/usr/share/groovy/lib/groovy-[0-9]*.jar"))
    return found[0] if found else None


def subjects_to_pack(work):
    """name -> (pack arguments, the run's arguments); those whose jars are missing are left out."""
    hello_jar = os.path.join(work, "hello.jar")
    classes = os.path.join(work, "hello-classes")
    subprocess.run([os.path.join(JDK, "bin", "javac"), "-d", classes,
                    os.path.join(SOURCE, "bench", "apps", "hello", "bench", "Hello.java")], check=True)
    subprocess.run([os.path.join(JDK, "bin", "jar"), "--create", "--file", hello_jar, "-C", classes, "."], check=True)
    found = {"Hello": (["--jar", hello_jar, "--main-class", "bench.Hello"], [])}
    if os.path.exists("/usr/share/java/jython.jar"):
        found["jython"] = (["--jar", "/usr/share/java/jython.jar", "--arg=-Dpython.home=/usr/share/jython"],
                           ["-c", "print(1)"])
    if groovy_jar():
        conf = "/usr/share/groovy/conf/groovy-starter.conf"
        found["groovy"] = (["--jar", groovy_jar(), "--main-class", "org.codehaus.groovy.tools.GroovyStarter",
                            f"--option=-Dgroovy.starter.conf={conf}", "--option=-Dgroovy.home=/usr/share/groovy",
                            "--arg=--main", "--arg=groovy.ui.GroovyMain", "--arg=--conf", f"--arg={conf}"],
                           ["-e", "println 1"])
    return found


def loaded_classes(pack, app, arguments):
    """(classes loaded, of them from the runtime's class-data archive) in a run of the bundle's
    runtime with the bundle's class path, options, main class and built-in arguments."""
    launcher = glob.glob(os.path.join(app, "Contents", "MacOS", "*"))[0]
    block = json.loads(subprocess.run([pack, "show", "--json", launcher], capture_output=True, text=True,
                                      check=True).stdout)
    resources = os.path.join(app, "Contents", "Resources")
    jvm_options = [o.replace("&&", resources) for o in block["jvm_options"]]
    java = os.path.join(app, "Contents", "runtime", "Contents", "Home", "bin", "java")
    result = subprocess.run([java, "-Xlog:class+load=info:stdout", *jvm_options, block["main_class"],
                             *block["app_args"], *arguments], capture_output=True, text=True, timeout=300)
    lines = [line for line in result.stdout.splitlines() if "source:" in line]
    return len(lines), sum("shared objects file" in line for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=11, help="interleaved rounds of wall time")
    parser.add_argument("--repeats", type=int, default=1, help="callgrind runs of each command (median)")
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--cpus", help="CPUs to pin to, such as 8-11 (default: the last four)")
    options = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    chosen = options.cpus or ",".join(str(c) for c in cpus[-4:])
    os.sched_setaffinity(0, {int(c) for part in chosen.split(",") for c in
                             (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    pack = os.path.join(options.build_dir, "bin", "tavrel-pack")
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS")}
    work = tempfile.mkdtemp(prefix="tavrel-bench-modules-")
    os.chdir(work)  # where a JVM that valgrind upsets writes its crash report
    try:
        print(f"load average at start: {os.getloadavg()[0]:.1f}; pinned to CPUs {chosen}")
        print(f"the JDK folder {JDK}: {subjects.tree_size(os.path.realpath(JDK)) // 1024:,} KiB")
        commands, rows = {}, []
        for name, (pack_arguments, run_arguments) in subjects_to_pack(work).items():
            for choice, extra in CHOICES.items():
                app = os.path.join(work, f"{name}-{choice}.app")
                subprocess.run([pack, "bundle", "--out", app, "--name", name.lower(), "--console",
                                *pack_arguments, *extra], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=900)
                command = [os.path.join(app, "Contents", "MacOS", name.lower()), *run_arguments]
                size = subjects.tree_size(os.path.join(app, "Contents", "runtime")) // 1024
                try:
                    instructions = statistics.median(
                        callgrind.run_whole(command, env, without_compiler_threads=True)
                        for _ in range(options.repeats))
                except RuntimeError:  # some JVM runs do not survive valgrind
                    instructions = None
                loaded, mapped = loaded_classes(pack, app, run_arguments)
                commands[(name, choice)] = command
                rows.append((name, choice, size, loaded, mapped, instructions))
        times = timing.interleaved(commands, options.rounds, env)
        print(f"{'subject':8} {'runtime':9} {'KiB':>9} {'loaded':>7} {'mapped':>7} {'instructions':>15} "
              f"{'wall ms':>8} {'noise':>6}")
        for name, choice, size, loaded, mapped, instructions in rows:
            wall = times[(name, choice)]
            counted = f"{instructions:,.0f}" if instructions is not None else "n/a (valgrind)"
            print(f"{name:8} {choice:9} {size:>9,} {loaded:>7,} {mapped:>7,} {counted:>15} "
                  f"{statistics.median(wall) * 1000:>8.1f} {timing.same_command_noise(wall) * 100:>5.1f}%")
        print(f"load average at end: {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
