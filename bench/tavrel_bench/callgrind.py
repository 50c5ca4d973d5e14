"""Instruction counts with callgrind: up to the point where a launcher calls JNI_CreateJavaVM
(the process is run under valgrind with a dump just before that function, and the dump is split
by ELF object, so that the launcher's own code stands apart from the dynamic loader's
relocations and from the static initialisers of the libraries it links), and of whole runs."""

import os
import re
import signal
import statistics
import subprocess
import tempfile
import time

TRIGGER = "JNI_CreateJavaVM"


class Profile:
    """Self cost by object and by (object, function), and the cost of calls from one object into
    another (inclusive cost of the callee, as callgrind records it at the call site)."""

    def __init__(self):
        self.total = 0
        self.self_by_object = {}
        self.self_by_function = {}
        # (caller object, caller function, callee object, callee function) -> inclusive Ir
        self.calls = {}

    def object_named(self, suffix):
        """The objects whose path ends with `suffix`."""
        return [name for name in self.self_by_object if name.endswith(suffix)]


_NAMED = re.compile(r"^(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn)=\((\d+)\)(?: (.*))?$")


def parse(path):
    """Reads a callgrind dump written with --dump-instr=no (positions: line, events: Ir)."""
    profile = Profile()
    names = {}
    current_object = current_function = None
    call_object = call_function = None
    pending_call = False
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            first = line[0]
            if first.isdigit() or first in "+-*":
                fields = line.split()
                if len(fields) < 2:
                    continue
                cost = int(fields[1])
                if pending_call:
                    key = (current_object, current_function, call_object or current_object, call_function)
                    profile.calls[key] = profile.calls.get(key, 0) + cost
                    pending_call = False
                    call_object = None
                else:
                    profile.self_by_object[current_object] = profile.self_by_object.get(current_object, 0) + cost
                    key = (current_object, current_function)
                    profile.self_by_function[key] = profile.self_by_function.get(key, 0) + cost
                continue
            if line.startswith("calls="):
                pending_call = True
                continue
            if line.startswith("summary:") or line.startswith("totals:"):
                profile.total = int(line.split()[1])
                continue
            match = _NAMED.match(line)
            if not match:
                continue
            kind, number, name = match.groups()
            space = "ob" if kind in ("ob", "cob") else "fn" if kind in ("fn", "cfn") else "fl"
            if name is not None:
                names[(space, number)] = name
            name = names.get((space, number), f"({number})")
            if kind == "ob":
                current_object = name
            elif kind == "fn":
                current_function = name
                call_object = None
            elif kind == "cob":
                call_object = name
            elif kind == "cfn":
                call_function = name
    return profile


def run(command, env, timeout=300, not_counted=()):
    """Runs `command` under callgrind and returns the profile of its first dump, taken when a
    thread enters JNI_CreateJavaVM. The run is stopped once that dump is complete (callgrind
    ends each dump with its totals line): what follows is not counted and takes long under
    valgrind. The functions named in `not_counted` (callgrind patterns) and all they call are left
    out: collection is switched off on entry, for the thread that enters them. Raises when no
    dump appears."""
    with tempfile.TemporaryDirectory(prefix="tavrel-bench-cg-") as work:
        out = os.path.join(work, "callgrind.out")
        dump = out + ".1"
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", f"--dump-before={TRIGGER}", "--dump-instr=no",
             "--compress-strings=yes", "--compress-pos=no", f"--callgrind-out-file={out}",
             # Collection starts on even with toggles; the option only counts after them.
             *(f"--toggle-collect={pattern}" for pattern in not_counted), "--collect-atstart=yes",
             *command],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline and not _complete(dump):
                if process.poll() is not None:
                    break
                time.sleep(0.05)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            _, stderr = process.communicate(timeout=30)
        if not _complete(dump):
            raise RuntimeError(f"callgrind wrote no complete dump before {TRIGGER} (status "
                               f"{process.returncode}):\n" + stderr.decode(errors="replace")[-2000:])
        return parse(dump)


# The JIT compiler threads' share of a run depends on how far they got with their queue when
# the program ended, which the scheduling of threads decides: it varies by a few per cent from
# run to run, where every other thread repeats to a few thousand instructions.
COMPILER_THREADS = "*compiler_thread_loop*"


def run_whole(command, env, timeout=600, without_compiler_threads=False):
    """Every instruction that `command` executes from start to exit, in all its threads (or,
    with `without_compiler_threads`, in all but the JIT compiler threads). Raises when the
    command fails."""
    with tempfile.TemporaryDirectory(prefix="tavrel-bench-cg-") as work:
        out = os.path.join(work, "callgrind.out")
        toggles = [f"--toggle-collect={COMPILER_THREADS}", "--collect-atstart=yes"] if without_compiler_threads else []
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", "--dump-instr=no", "--compress-strings=yes",
             f"--callgrind-out-file={out}", *toggles, *command],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            timeout=timeout)
        if result.returncode != 0 or not _complete(out):
            raise RuntimeError(f"callgrind of {command[0]} failed (status {result.returncode}):\n"
                               + result.stderr.decode(errors="replace")[-2000:])
        return total_of(out)


def total_of(path):
    """The total instruction count of a callgrind dump."""
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"{path} has no totals line")


def spread_of_runs(values):
    """How far repeated counts of one command lie apart: (largest - smallest) / median."""
    middle = statistics.median(values)
    return (max(values) - min(values)) / middle if middle else 0.0


def _complete(path):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(f.tell() - 256, 0))
            return b"\ntotals:" in f.read()
    except FileNotFoundError:
        return False


def is_loader(name):
    return os.path.basename(name).startswith("ld-linux")


def is_system_runtime(name):
    base = os.path.basename(name)
    return base.startswith(("libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "libpthread.so"))


LIBRARY_LOADING = re.compile(r"^(dlopen|dlmopen|__libc_dlopen_mode|___dlopen|_dl_open)")


# Where the C library and the loader enter a program's code: process start, a thread's start
# routine, initialisers. A call from own code into one of them (the start code calls
# __libc_start_main, which calls main) holds own code that is counted already.
ENTRIES = re.compile(r"^(__libc_start_main|__libc_start_call_main|\(below main\)|start_thread|call_init|"
                     r"_dl_init|_dl_start_user|_dl_start\b)")


def _callbacks_into_own(profile, own_objects):
    """The inclusive cost of own code that library code calls back (a function run once by
    pthread_once, say): it is inside the cost of the own call into that library as well. The
    loader's calls (into the program's start code) are entries, not callbacks."""
    return sum(cost for (caller_object, caller, callee_object, _), cost in profile.calls.items()
               if callee_object in own_objects and caller_object not in own_objects
               and not is_loader(caller_object or "") and not ENTRIES.match(caller or ""))


def split(profile, own_objects):
    """The profile in the parts the bench reports:
    own: what the code of `own_objects` executes itself, plus what its calls into other
      libraries cost (the C and C++ runtime, and the loader's lazy binding of each imported
      function at its first call), but not the libraries it loads with dlopen (`dlopen`);
    dlopen: what own code's dlopen calls cost (a library mapped, relocated and initialised);
    loader, runtime, jvm: the self cost of the dynamic loader, of the C and C++ runtime and of
      libjvm (its static initialisers), wherever they were called from.
    own and dlopen overlap loader and runtime; total is every instruction before the dump."""
    own_objects = set(own_objects)
    own = sum(profile.self_by_object.get(name, 0) for name in own_objects)
    own -= _callbacks_into_own(profile, own_objects)
    loading = 0
    for (caller_object, _, callee_object, callee), cost in profile.calls.items():
        if caller_object not in own_objects or callee_object in own_objects:
            continue
        if ENTRIES.match(callee or ""):
            continue
        if LIBRARY_LOADING.match(callee or ""):
            loading += cost
        else:
            own += cost

    def self_of(test):
        return sum(cost for name, cost in profile.self_by_object.items() if name and test(name))

    return {
        "total": profile.total,
        "own": own,
        "dlopen": loading,
        "loader": self_of(is_loader),
        "runtime": self_of(is_system_runtime),
        "jvm": self_of(lambda name: os.path.basename(name) == "libjvm.so"),
    }


def own_functions(profile, own_objects, count=20):
    """The own functions that cost most, each with its self cost and the inclusive cost of its
    calls out of the own objects (counted as in split, dlopen included), for reading what the
    launcher does before the virtual machine exists."""
    own_objects = set(own_objects)
    rows = {}
    for (obj, function), cost in profile.self_by_function.items():
        if obj in own_objects:
            rows.setdefault(function, [0, 0])[0] += cost
    for (caller_object, caller, callee_object, callee), cost in profile.calls.items():
        if caller_object in own_objects and callee_object not in own_objects \
                and not ENTRIES.match(callee or ""):
            rows.setdefault(caller, [0, 0])[1] += cost
    ordered = sorted(rows.items(), key=lambda row: -(row[1][0] + row[1][1]))
    return [(name, own_cost, out_cost) for name, (own_cost, out_cost) in ordered[:count]]
