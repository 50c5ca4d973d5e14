#!/usr/bin/env python3
"""The start-up benchmark: tavrel bundles against `java -cp` on the same jars, runtime and
options, a jpackage app image and the floor launcher (the least an in-process launcher does),
for a Hello application and a medium one; instructions before JNI_CreateJavaVM; peak memory;
the bundle runtime's size and class-data archive; and the online-update figures. Prints one
table of medians, spreads and paired ratios with the targets beside them.

    python3 bench/run.py [--quick] [--rounds N] [--build-dir DIR] [--keep]

Run on demand (bench/README.md); it is no test and never fails a build."""

import argparse
import concurrent.futures
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tavrel_bench import callgrind, gui_start, real_app, subjects, table, timing, updates  # noqa: E402
from tavrel_bench.table import Row, at_most, count, mib, ms, ms_range, section, value_at_most  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JDK = "/usr/lib/jvm/java-17-openjdk-amd64"
TARGETS = ["tavrel-launcher", "tavrel-pack", "tavrel_java", "tavrel_update", "tavrel-bench-floor",
           "tavrel-bench-fetch", "tavrel_bench_apps"]
GROUPS = ("wall", "instructions", "whole", "rss", "disk", "updates", "aot", "realapp", "gui")
HELLO = "bench.Hello"
RUN_LOOP = "*run_cocoa_event_loop*"
MEDIUM = "bench.Medium"


def bench_env():
    """The caller's environment without what would change how a JVM or the updater runs: no
    display (the updater uses its terminal interface), no JVM option variables."""
    dropped = {"DISPLAY", "WAYLAND_DISPLAY", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS",
               "FORCE_UPDATE_CHECK", "TAVREL_LOG_STDERR", "CLASSPATH", "LD_LIBRARY_PATH", "LD_PRELOAD"}
    return {key: value for key, value in os.environ.items() if key not in dropped}


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 4), "--target", *TARGETS],
                   check=True, stdout=subprocess.DEVNULL)


def parse_cpus(text):
    """A CPU list such as "0,4-7" as a set of numbers."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def format_cpus(cpus):
    return ",".join(str(cpu) for cpu in sorted(cpus))


def pin_cpus(text):
    """Pins this process, and so every command it starts, to the CPUs of `text`, or to the last
    four it may use: a command then does not wander between CPUs, and other work on the machine
    meets it on fewer of them. Returns the CPUs."""
    allowed = sorted(os.sched_getaffinity(0))
    cpus = parse_cpus(text) if text else set(allowed[-4:])
    os.sched_setaffinity(0, cpus)
    return cpus


def have(tool):
    return shutil.which(tool) is not None


def wall_rows(title, times, comparisons, rounds, what="wall time to exit"):
    """Rows of one group of interleaved commands: each command's median and interquartile range,
    then each (subject, peer, target, note) comparison as a paired ratio."""
    # Every command of the group ran under the same conditions, so the noise band of each
    # comparison is the widest that any of them showed, not only that of the pair.
    group_noise = max(timing.same_command_noise(values) for values in times.values())
    rows = [section(f"{title}: {what}, {rounds} interleaved rounds; noise band ±{group_noise * 100:.1f} %")]
    for name, values in times.items():
        rows.append(Row(name, ms(statistics.median(values)), ms_range(timing.spread(values))))
    for subject, peer, limit, note in comparisons:
        if subject not in times or peer not in times:
            rows.append(Row(f"{subject} / {peer}", "not available", note=note))
            continue
        paired = timing.Paired(times[subject], times[peer], noise=group_noise)
        target = at_most(limit) if limit is not None else None
        rows.append(Row(f"{subject} / {peer}", "", table.ratio_range(paired.spread),
                        peer, paired.ratio, target, "; ".join(filter(None, [table.paired_note(paired), note]))))
    return rows


def app_commands(builder, app, main_class, env, rows):
    """The compared commands for one application, name -> argv, and the bundles behind them."""
    title = app.capitalize()
    jlink = builder.bundle(f"{title}Jlink", app, main_class)
    linked = builder.bundle(f"{title}Linked", app, main_class, ["--link-runtime"])
    commands = {
        "java -cp, full JDK": linked.java_command(JDK),
        "floor, full JDK": linked.floor_command(builder.floor),
        "tavrel, full JDK": linked.command(),
        "java -cp, jlink": jlink.java_command(),
        "floor, jlink": jlink.floor_command(builder.floor),
        "tavrel, jlink": jlink.command(),
    }
    bundles = {"jlink": jlink, "linked": linked}
    if app == "hello":
        bundles["nocds"] = builder.without_cds(jlink, f"{title}NoCds")
        commands["tavrel, jlink without CDS"] = bundles["nocds"].command()
    else:
        commands["java -cp + AppCDS, full JDK"] = linked.java_command(
            JDK, builder.dynamic_archive(linked, f"{app}-full", env, JDK))
        if builder.pack_supports("--app-cds"):
            bundles["appcds"] = builder.bundle(f"{title}AppCds", app, main_class, ["--app-cds"])
            if bundles["appcds"].options == jlink.options:
                rows.append(Row("tavrel-pack --app-cds", "wrote no archive (see its warning)"))
            commands["tavrel --app-cds, jlink"] = bundles["appcds"].command()
    jpackage = builder.jpackage_image(jlink, f"{app}jp", app)
    if jpackage is not None:
        commands["jpackage, jlink"] = [jpackage]
    return commands, bundles


def startup_groups(builder, env, rounds, rows, timed):
    hello, hello_bundles = app_commands(builder, "hello", HELLO, env, rows)
    medium, medium_bundles = app_commands(builder, "medium", MEDIUM, env, rows)
    if not timed:
        return hello, medium, hello_bundles, medium_bundles

    times = timing.interleaved(hello, rounds, env)
    rows += wall_rows("Hello", times, [
        ("tavrel, full JDK", "java -cp, full JDK", 1.00, ""),
        ("tavrel, jlink", "java -cp, jlink", 1.00, ""),
        ("floor, full JDK", "java -cp, full JDK", None, "reference 0.99"),
        ("tavrel, full JDK", "floor, full JDK", None, ""),
        ("tavrel, jlink", "jpackage, jlink", 0.30, ""),
        ("jpackage, jlink", "java -cp, jlink", None, "reference 3.8 to 4.8"),
        ("tavrel, jlink", "tavrel, full JDK", None, "the runtime alone; reference 0.97"),
        ("tavrel, jlink without CDS", "tavrel, full JDK", None, "reference 1.6"),
    ], rounds)

    times = timing.interleaved(medium, rounds, env)
    appcds_note = "" if "tavrel --app-cds, jlink" in medium else "tavrel-pack has no --app-cds"
    rows += wall_rows("Medium", times, [
        ("tavrel --app-cds, jlink", "java -cp, full JDK", 0.85, appcds_note),
        ("tavrel --app-cds, jlink", "tavrel, jlink", None, appcds_note),
        ("java -cp + AppCDS, full JDK", "java -cp, full JDK", None, "reference 0.84"),
        ("tavrel, full JDK", "java -cp, full JDK", None, ""),
        ("tavrel, jlink", "java -cp, jlink", None, ""),
        ("tavrel, jlink", "jpackage, jlink", None, ""),
        ("floor, full JDK", "java -cp, full JDK", None, ""),
    ], rounds)
    return hello, medium, hello_bundles, medium_bundles


def hello_bundles_on(builder, jdk):
    """Hello packed on another JDK (`--runtime`): a jlink bundle and a linked one, as on the
    default JDK."""
    version = subjects.feature_version(jdk)
    return {"jlink": builder.bundle(f"HelloJlink{version}", "hello", HELLO, ["--runtime", jdk]),
            "linked": builder.bundle(f"HelloLinked{version}", "hello", HELLO, ["--runtime", jdk, "--link-runtime"])}


def jdk_title(jdk):
    return "" if jdk == JDK else f" on JDK {subjects.feature_version(jdk)} ({jdk})"


def instruction_rows(builder, hello_bundles, env, runs, details, jdk=JDK):
    """Instructions before JNI_CreateJavaVM of tavrel, the floor and `java`, on both runtimes of
    `jdk`."""
    rows = [section(f"Hello{jdk_title(jdk)}: instructions before JNI_CreateJavaVM (callgrind, {runs} run(s) each)")]
    if not have("valgrind"):
        return rows + [Row("instruction counts", "not available (no valgrind)")]
    jlink, linked = hello_bundles["jlink"], hello_bundles["linked"]
    subjects_ = {
        "tavrel, jlink": (jlink.command(), [jlink.launcher]),
        "floor, jlink": (jlink.floor_command(builder.floor), [jlink.floor_command(builder.floor)[0]]),
        "java, jlink": (jlink.java_command(), [os.path.join(jlink.home, "bin", "java"),
                                                os.path.join(jlink.home, "lib", "libjli.so")]),
        "tavrel, full JDK": (linked.command(), [linked.launcher]),
        "floor, full JDK": (linked.floor_command(builder.floor), [linked.floor_command(builder.floor)[0]]),
        "java, full JDK": (linked.java_command(jdk), [os.path.join(jdk, "bin", "java"),
                                                      os.path.join(jdk, "lib", "libjli.so")]),
    }
    parts = {}
    profiles = {}
    for name, (command, own) in subjects_.items():
        own_real = {os.path.realpath(path) for path in own}
        # tavrel's main thread serves its run loop beside the JVM thread (the others' main
        # threads only wait); counting it would make the figure depend on how the two threads
        # happen to be scheduled up to the dump.
        not_counted = [RUN_LOOP] if name.startswith("tavrel") else []
        results = []
        for _ in range(runs):
            profile = callgrind.run(command, env, not_counted=not_counted)
            own_objects = [obj for obj in profile.self_by_object if obj and os.path.realpath(obj) in own_real]
            results.append(callgrind.split(profile, own_objects))
            profiles[name] = (profile, own_objects)
        parts[name] = results

    def median_of(name, key):
        return statistics.median(result[key] for result in parts[name])

    def range_of(name, key):
        values = [result[key] for result in parts[name]]
        return f"{min(values):,}–{max(values):,}" if len(values) > 1 else ""

    for runtime in ("jlink", "full JDK"):
        java = f"java, {runtime}"
        for launcher in (f"tavrel, {runtime}", f"floor, {runtime}", java):
            own = median_of(launcher, "own")
            note = "its dlopen of libjvm not included" if launcher == java else (
                "no target: a tenth of a per cent of a run, most of it the start's log line"
                if launcher.startswith("tavrel") else "")
            rows.append(Row(f"{launcher}: own code", count(int(own)), range_of(launcher, "own"), note=note))
        for launcher in (f"tavrel, {runtime}", f"floor, {runtime}"):
            total, peer = median_of(launcher, "total"), median_of(java, "total")
            target = at_most(1.00) if launcher.startswith("tavrel") else None
            rows.append(Row(f"{launcher}: all / {java}", count(int(total)), range_of(launcher, "total"),
                            f"{java} {peer:,.0f}", total / peer, target,
                            "reference 3.6 M against 5.3 M" if launcher.startswith("floor") else ""))

    details.append(f"Hello{jdk_title(jdk)}: instructions before JNI_CreateJavaVM by part (medians; own and dlopen include the loader "
                   "and C/C++ runtime work they called, the last three columns are self costs wherever called "
                   "from; tavrel's main-thread run loop is not counted):")
    header = ("subject", "total", "own", "dlopen", "ld.so", "libc+libstdc++", "libjvm init")
    lines = [header]
    for name in subjects_:
        lines.append((name, *(f"{int(median_of(name, key)):,}" for key in
                              ("total", "own", "dlopen", "loader", "runtime", "jvm"))))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    details.extend("  " + "  ".join(cell.rjust(w) if i else cell.ljust(w) for i, (cell, w) in
                                    enumerate(zip(line, widths))) for line in lines)
    profile, own_objects = profiles["tavrel, jlink"]
    details.append("")
    details.append(f"Where tavrel's own instructions go{jdk_title(jdk)} (jlink bundle; self, then calls out of the launcher):")
    for function, own_cost, out_cost in callgrind.own_functions(profile, own_objects, 15):
        details.append(f"  {own_cost + out_cost:>8,}  {own_cost:>7,} + {out_cost:>7,}  {function[:110]}")
    return rows


def aot_rows(builder, env, rounds):
    """The medium application on a JDK with the ahead-of-time cache (24 or newer): the bundle
    packed with --app-cds on that JDK against `java -cp` on the same JDK with the same options."""
    newer = subjects.newer_jdk()
    if newer is None:
        return [section("Medium with the JDK's ahead-of-time cache"),
                Row("AOT cache rows", "skipped: no JDK 24 or newer in /usr/lib/jvm on this machine")]
    version = subjects.feature_version(newer)
    title = f"Medium on JDK {version} ({newer})"
    cached = builder.bundle("MediumAot", "medium", MEDIUM, ["--runtime", newer, "--app-cds"])
    linked = builder.bundle("MediumNewer", "medium", MEDIUM, ["--runtime", newer, "--link-runtime"])
    rows = []
    if not any(option.startswith("-XX:AOTCache=") for option in cached.options):
        rows.append(Row(f"tavrel-pack --app-cds on JDK {version}", "made no AOT cache (see its output)"))
    commands = {
        "tavrel --app-cds, jlink": cached.command(),
        "tavrel, linked JDK": linked.command(),
        "java -cp": linked.java_command(newer),
        "java -cp + AOT cache": linked.java_command(newer, builder.aot_cache(linked, "medium-newer", env, newer)),
    }
    times = timing.interleaved(commands, rounds, env)
    return rows + wall_rows(title, times, [
        ("tavrel --app-cds, jlink", "java -cp", None, "the bundle's AOT cache; no target: it is at parity "
         "with the JDK's own cache (next row), and what is left is the application's own work"),
        ("java -cp + AOT cache", "java -cp", None, "the same cache for plain java"),
        ("tavrel, linked JDK", "java -cp", None, ""),
    ], rounds)


def whole_run_rows(builder, hello_bundles, env, runs, jdk=JDK):
    """Every instruction of a whole Hello run, tavrel against `java -cp` with the bundle's own
    options, on both runtimes of `jdk`: all threads, and all but the JIT compiler threads, whose
    share depends on how the threads happened to be scheduled (the figure to decide by). On the
    default JDK also the update framework's and the probe's cost."""
    rows = [section(f"Hello{jdk_title(jdk)}: instructions of the whole run (callgrind, {runs} run(s) each; spread: "
                    "(largest - smallest) / median of the runs)")]
    if not have("valgrind"):
        return rows + [Row("instruction counts", "not available (no valgrind)")]
    jlink, linked = hello_bundles["jlink"], hello_bundles["linked"]
    commands = {"tavrel, jlink": jlink.command(), "java -cp, jlink": jlink.java_command(),
                "tavrel, full JDK": linked.command(), "java -cp, full JDK": linked.java_command(jdk)}
    fetcher = os.path.join(builder.build, "bin", "tavrel-bench-fetch")
    with updates.LoopbackServer() as server:
        # The same Hello with the update framework, without and with the version probe, and one
        # in-process fetch of the probe's file from the same server.
        # Valgrind makes a run last longer than the first automatic check's ten seconds; the
        # delay is set beyond the run, as it is for a real start.
        common = ["--link-runtime", "--version", "1.0", "--revision", "0", "--feed-url",
                  server.url(updates.FEED_PATH), "--first-check-delay", "3600"]
        update_commands = {
            "tavrel + framework, full JDK": builder.bundle("WholeFramework", "hello", HELLO, common).command(),
            "tavrel + framework + probe, full JDK": builder.bundle(
                "WholeProbe", "hello", HELLO, [*common, "--aggressive-updates"]).command(),
            "one libcurl fetch, in-process": [fetcher, server.url(updates.METADATA_PATH), "0"],
        } if jdk == JDK else {}
        every = {**commands, **update_commands}
        jobs = [(name, without, i) for name in every for without in (False, True) for i in range(runs)]
        # Counts do not depend on the machine's load, so the runs may share it.
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
            futures = {job: pool.submit(callgrind.run_whole, every[job[0]], env, without_compiler_threads=job[1])
                       for job in jobs}
            counts = {job: future.result() for job, future in futures.items()}
    for without, title in ((True, "without JIT compiler threads"), (False, "every thread")):
        values = {name: [counts[(name, without, i)] for i in range(runs)] for name in commands}
        noise = max(callgrind.spread_of_runs(v) for v in values.values())
        for name, v in values.items():
            rows.append(Row(f"{name}, {title}", count(int(statistics.median(v))),
                            f"{callgrind.spread_of_runs(v) * 100:.2f} %"))
        for runtime in ("jlink", "full JDK"):
            subject, peer = f"tavrel, {runtime}", f"java -cp, {runtime}"
            ratio = statistics.median(values[subject]) / statistics.median(values[peer])
            band = f"noise band ±{noise * 100:.1f} %" if runs > 1 else "one run: no noise band"
            note = "the figure to decide by: it repeats to a few thousand instructions" if without else (
                f"the compiler threads' share varies from run to run; {band}")
            rows.append(Row(f"{subject} / {peer}, {title}", "", "", peer, ratio,
                            at_most(1.00), note))
    if not update_commands:
        return rows

    def median_count(name):
        return statistics.median(counts[(name, True, i)] for i in range(runs))
    for name in update_commands:
        values = [counts[(name, True, i)] for i in range(runs)]
        rows.append(Row(f"{name}, without JIT compiler threads", count(int(median_count(name))),
                        f"{callgrind.spread_of_runs(values) * 100:.2f} %"))
    framework = median_count("tavrel + framework, full JDK")
    rows.append(Row("tavrel + framework / tavrel, full JDK, without JIT compiler threads", "", "",
                    "tavrel, full JDK", framework / median_count("tavrel, full JDK"), at_most(1.005, digits=3),
                    "the update framework's cost to a run that ends before its first automatic check"))
    added = median_count("tavrel + framework + probe, full JDK") - framework
    fetch = median_count("one libcurl fetch, in-process")
    rows.append(Row("probe's added instructions / one in-process fetch", count(int(added)), "",
                    "one libcurl fetch", added / fetch, None,
                    f"over the fetch: {added - fetch:+,.0f} instructions; the fetch program loads libcurl, "
                    "sets it up and fetches once"))
    return rows


def rss_rows(hello, medium, env, rounds):
    rows = [section(f"Peak RSS (GNU time, median of {rounds} interleaved runs)")]
    if not os.path.exists("/usr/bin/time"):
        return rows + [Row("peak RSS", "not available (no /usr/bin/time)")]
    for title, commands in (("Hello", hello), ("Medium", medium)):
        values = timing.interleaved_rss(commands, rounds, env)
        median = {name: statistics.median(v) for name, v in values.items()}
        for name in commands:
            rows.append(Row(f"{title}, {name}", f"{median[name] / 1024:.1f} MiB",
                            f"{min(values[name]) / 1024:.1f}–{max(values[name]) / 1024:.1f}"))
        for subject, peer, limit, note in (
                ("tavrel, full JDK", "java -cp, full JDK", 1.02, ""),
                ("tavrel, jlink", "java -cp, jlink", 1.02, ""),
                ("tavrel, jlink", "tavrel, full JDK", None,
                 "no target: the runtime sets it, not the launcher (see java -cp below)"),
                ("java -cp, jlink", "java -cp, full JDK", None, "the same two runtimes under java"),
                ("floor, full JDK", "java -cp, full JDK", None, ""),
                ("jpackage, jlink", "java -cp, jlink", None, "")):
            if subject in median and peer in median:
                overlap = min(values[subject]) <= max(values[peer]) and min(values[peer]) <= max(values[subject])
                note = "; ".join(filter(None, [note, "the two ranges overlap" if overlap else ""]))
                rows.append(Row(f"{title}, {subject} / {peer}", "", "", peer, median[subject] / median[peer],
                                at_most(limit) if limit else None, note))
    return rows


def disk_rows(hello_bundles, medium_bundles):
    full = subjects.tree_size(JDK)
    rows = [section("Runtime on disk (regular files, symbolic links not followed)"),
            Row("full JDK", mib(full), note=JDK)]
    for title, bundle in (("Hello", hello_bundles["jlink"]), ("Medium", medium_bundles["jlink"])):
        size = subjects.tree_size(bundle.home)
        archives = sum(os.path.getsize(path) for path in bundle.cds_archives())
        rows.append(Row(f"{title}, jlink runtime", mib(size), "", "full JDK", size / full, None,
                        (f"of which its CDS archive {mib(archives)}" if archives else "NO CDS ARCHIVE")
                        + "; no target: the service modules and the kept debug attributes set it"))
    appcds = medium_bundles.get("appcds")
    if appcds is not None:
        archives = [os.path.join(appcds.resources, name) for name in os.listdir(appcds.resources)
                    if name.endswith(".jsa")]
        rows.append(Row("Medium, --app-cds archive", mib(sum(os.path.getsize(a) for a in archives))
                        if archives else "none written"))
    return rows


def probe_instruction_rows(builder, server, fetcher, env, runs):
    """The probe against one fetch in instructions (callgrind), which the machine's load does
    not change: the probe's own functions in a start (main thread, the request's worker thread
    and the thread that loads libcurl), the first libcurl fetch alone, and libcurl's load."""
    counts = updates.probe_instruction_counts(builder, server, fetcher, env, runs)

    def median(name):
        return statistics.median(counts[name])
    probe, fetch, load = median("probe"), median("fetch"), median("curl load")
    return [
        Row("the probe's instructions in a start (main, request and loading threads)", count(int(probe)),
            f"{callgrind.spread_of_runs(counts['probe']) * 100:.2f} %",
            note=f"of which the request's and the loading thread's {median('data task'):,.0f}; {runs} run(s)"),
        Row("one libcurl fetch of metadata.properties, in-process (the fetch alone)", count(int(fetch))),
        Row("libcurl dlopen (every symbol bound), in-process", count(int(load))),
        Row("the probe's instructions / (libcurl load + one in-process fetch)", "", "", "libcurl load + fetch",
            probe / (fetch + load), None,
            f"over them: {probe - fetch - load:+,.0f} instructions, which include the probe's Info.plist "
            "read, its log lines, curl_global_init and the threads' start"),
    ]


def probe_rows(builder, env, rounds, scheme, work):
    """The probe's added start-up time over `scheme` against one fetch of the same file by
    `curl` in a fresh process, measured in the same interleaved rounds. For https the server's
    certificate comes from a test authority that a private mount namespace makes the system's;
    every command then runs in such a namespace, and the namespace's own cost (a wrapped `true`)
    is taken off curl's time."""
    certificate, wrap = None, (lambda command: command)
    if scheme == "https":
        if not updates.can_trust_a_test_authority():
            return [Row("https probe", "not measured (no unprivileged mount namespaces)")]
        folder = os.path.join(work, "authority")
        os.makedirs(folder, exist_ok=True)
        certificate, trust = updates.test_authority(folder)
        wrap = lambda command: updates.trusting(trust, command)  # noqa: E731
    rows = []
    with updates.LoopbackServer(certificate) as server:
        plain, probing = updates.probe_bundles(builder, server, scheme.capitalize())
        metadata = server.url(updates.METADATA_PATH)
        launches = {"framework, no probe": wrap(plain.command()), "framework, probe": wrap(probing.command())}
        fetches = {"curl": wrap(updates.curl_command(metadata))}
        if scheme == "https":
            fetches["namespace alone"] = wrap(["true"])
        peer_times = {name: [] for name in fetches}

        def fetch_once():
            for name, command in fetches.items():
                peer_times[name].append(timing.run_to_exit(command, env))
        times = timing.interleaved(launches, rounds, env, measure=timing.run_to_first_output, between=fetch_once)
        off, on = times["framework, no probe"], times["framework, probe"]
        curl = peer_times["curl"]
        if "namespace alone" in peer_times:
            curl = [c - n for c, n in zip(curl, peer_times["namespace alone"])]
        for name, values in times.items():
            rows.append(Row(f"{scheme}: Hello, {name}", ms(statistics.median(values)), ms_range(timing.spread(values))))
        rows.append(Row(f"{scheme}: curl, one fetch of metadata.properties, fresh process", ms(statistics.median(curl)),
                        ms_range(timing.spread(curl)),
                        note="less the namespace's own cost" if scheme == "https" else ""))
        added = [b - a for a, b in zip(off, on)]
        added_median, curl_median = statistics.median(added), statistics.median(curl)
        noise = max(timing.same_command_noise(off) * statistics.median(off),
                    timing.same_command_noise(on) * statistics.median(on))
        rows.append(Row(f"{scheme}: probe's added start-up time / one curl fetch", ms(added_median),
                        ms_range(timing.spread(added)), "curl, fresh process", added_median / curl_median, None,
                        f"over curl: {ms(added_median - curl_median)}; the probe's added time is "
                        f"{'inside' if abs(added_median) <= noise else 'outside'} the noise of a start "
                        f"(±{noise * 1000:.1f} ms)"))
    return rows


def update_rows(builder, env, rounds, check_runs, count_runs, work):
    """The framework's cost to a start, the probe's cost against one fetch by curl in a fresh
    process over http and https, and the cost of a check request on the calling thread.
    Start-up is timed to the application's first output line, as a user sees it."""
    rows = [section(f"Online updates ({rounds} interleaved rounds, time to the application's first output; "
                    "feed on a loopback HTTP(S) server)")]
    fetcher = os.path.join(builder.build, "bin", "tavrel-bench-fetch")
    with updates.LoopbackServer() as server:
        plain, _ = updates.probe_bundles(builder, server)
        bare = builder.bundle("ProbeNone", "hello", "bench.Hello", ["--link-runtime", "--version", "1.0"])
        times = timing.interleaved({"no framework": bare.command(), "framework, no probe": plain.command()},
                                   rounds, env, measure=timing.run_to_first_output)
        for name, values in times.items():
            rows.append(Row(f"Hello, {name}", ms(statistics.median(values)), ms_range(timing.spread(values))))
        framework = timing.Paired(times["framework, no probe"], times["no framework"])
        rows.append(Row("framework, no probe / no framework", "", table.ratio_range(framework.spread),
                        "no framework", framework.ratio, at_most(1.02),
                        table.paired_note(framework) + "; the first automatic check waits ten seconds, "
                        "so no request is made during the start"))
    for scheme in ("http", "https"):
        rows += probe_rows(builder, env, rounds, scheme, work)
    with updates.LoopbackServer() as server:
        if have("valgrind"):
            rows += probe_instruction_rows(builder, server, fetcher, env, count_runs)

        check = updates.check_bundle(builder, server)
        singles, bursts = updates.check_request_nanoseconds(check, env, check_runs)
    for name, values in (("check request on the calling thread, main thread idle", singles),
                         ("check request on the calling thread, in a burst", bursts)):
        median = statistics.median(values)
        rows.append(Row(name, f"{median / 1000:.2f} µs",
                        f"{min(values) / 1000:.2f}–{max(values) / 1000:.2f}" if len(values) > 1 else "",
                        target=value_at_most(5000, "≤ 5 µs"), checked=median,
                        note=f"median of System.nanoTime timings, {len(values)} run(s)"))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds: a first look, noisier")
    parser.add_argument("--rounds", type=int, help="interleaved rounds of wall time (default 21, quick 7)")
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work directory with its bundles")
    parser.add_argument("--only", action="append", choices=GROUPS,
                        help="measure only this group (repeatable; default: all)")
    parser.add_argument("--cpus", help="CPUs to pin every measured command to, as a list such as 8-11 "
                                       "(default: the last four this process may use)")
    options = parser.parse_args()
    rounds = options.rounds or (7 if options.quick else 21)
    rss_rounds = 3 if options.quick else 5
    callgrind_runs = 1 if options.quick else 2
    check_runs = 1 if options.quick else 3
    build_dir = os.path.abspath(options.build_dir)

    build(build_dir)
    cpus = pin_cpus(options.cpus)
    load_at_start = os.getloadavg()[0]
    env = bench_env()
    work = tempfile.mkdtemp(prefix="tavrel-bench-")
    rows, details = [], []
    try:
        builder = subjects.Builder(build_dir, work, JDK)
        groups = set(options.only or GROUPS)
        print(f"Packing the bundles and their peers in {work} ...", file=sys.stderr, flush=True)
        if groups - {"updates", "aot", "realapp", "gui"}:
            hello, medium, hello_bundles, medium_bundles = startup_groups(builder, env, rounds, rows,
                                                                          "wall" in groups)
        # The launcher's start against java's on every JDK at hand: Debian's, and the newest other.
        newer = subjects.newer_jdk() if {"instructions", "whole"} & groups else None
        newer_bundles = hello_bundles_on(builder, newer) if newer else None
        if "instructions" in groups:
            rows += instruction_rows(builder, hello_bundles, env, callgrind_runs, details)
            if newer:
                rows += instruction_rows(builder, newer_bundles, env, callgrind_runs, details, newer)
        if "whole" in groups:
            rows += whole_run_rows(builder, hello_bundles, env, 1 if options.quick else 3)
            if newer:
                rows += whole_run_rows(builder, newer_bundles, env, 1 if options.quick else 3, newer)
        if "rss" in groups:
            rows += rss_rows(hello, medium, env, rss_rounds)
        if "disk" in groups:
            rows += disk_rows(hello_bundles, medium_bundles)
        if "updates" in groups:
            rows += update_rows(builder, env, rounds, check_runs, callgrind_runs, work)
        if "aot" in groups:
            rows += aot_rows(builder, env, rounds)
        if "realapp" in groups:
            rows += real_app.rows(builder, env, rounds, wall_rows)
        if "gui" in groups:
            rows += gui_start.rows(builder, env, rounds, wall_rows)
    finally:
        if options.keep:
            print(f"The bundles stay in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"tavrel start-up benchmark: {platform.node()}, {os.cpu_count()} CPUs, load "
          f"{os.getloadavg()[0]:.2f} at the end, {load_at_start:.2f} at the start, {rounds} rounds, "
          f"pinned to CPUs {format_cpus(cpus)}; command: {' '.join(sys.argv)}")
    print(table.render(rows))
    print()
    print("\n".join(details))


if __name__ == "__main__":
    main()
