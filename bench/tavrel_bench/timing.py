"""Wall time and peak memory of whole commands, measured by rounds: every round runs each
compared command once, in an order shuffled per round, so that a change in the machine's load
falls on all of them alike. Paired ratios compare the commands of the same round; the noise of a
command is how far the medians of its even and its odd rounds lie apart."""

import random
import re
import statistics
import subprocess
import time


def run_to_exit(command, env, timeout=120):
    """Seconds from starting `command` to its exit; raises when it fails."""
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=timeout)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} exited with status {result.returncode}:\n"
                           + result.stderr.decode(errors="replace")[-2000:])
    return elapsed


def run_to_first_output(command, env, timeout=120):
    """Seconds from starting `command` to the first line on its standard output (the
    application's main method has run), then waits for its exit; raises when it fails."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        process.stdout.readline()
        elapsed = time.perf_counter() - start
        process.stdout.read()
        status = process.wait(timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        process.stdout.close()
    if status != 0:
        raise RuntimeError(f"{command[0]} exited with status {status}")
    return elapsed


def interleaved(commands, rounds, env, warm_up=1, between=None, measure=run_to_exit):
    """Runs every command of `commands` (name -> argv) once per round, `rounds` rounds, in a
    fresh random order each round, after `warm_up` unmeasured rounds that fill the file cache.
    `between`, when given, is called once per round (for measurements that share the rounds);
    `measure` times one run. Returns name -> list of seconds, index i holding round i."""
    order = list(commands)
    for _ in range(warm_up):
        for name in order:
            measure(commands[name], env)
    times = {name: [] for name in order}
    shuffler = random.Random(5)
    for _ in range(rounds):
        shuffler.shuffle(order)
        for name in order:
            times[name].append(measure(commands[name], env))
        if between is not None:
            between()
    return times


def quantile(values, q):
    ordered = sorted(values)
    if len(ordered) == 1:
        return ordered[0]
    position = q * (len(ordered) - 1)
    low = int(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def spread(values):
    """The interquartile range as (25th, 75th percentile)."""
    return quantile(values, 0.25), quantile(values, 0.75)


def same_command_noise(values):
    """How far one command's medians disagree with themselves in this run: the relative
    distance between the median of its even rounds and that of its odd rounds."""
    if len(values) < 4:
        return float("nan")
    even, odd = statistics.median(values[0::2]), statistics.median(values[1::2])
    return abs(even / odd - 1.0)


class Paired:
    """A against B over the same rounds: the median of the per-round ratios A/B, their
    interquartile range, and a noise band: the one given (that of a whole group of commands) or
    else the larger of the two commands' own."""

    def __init__(self, a, b, noise=None):
        ratios = [x / y for x, y in zip(a, b)]
        self.ratio = statistics.median(ratios)
        self.spread = spread(ratios)
        self.noise = noise if noise is not None else max(same_command_noise(a), same_command_noise(b))

    @property
    def inside_noise(self):
        return abs(self.ratio - 1.0) <= self.noise


_MAX_RSS = re.compile(r"Maximum resident set size \(kbytes\): (\d+)")


def peak_rss_kib(command, env, timeout=120):
    """The largest resident set of `command` (or of its largest child) in KiB, as GNU time
    reports it."""
    result = subprocess.run(["/usr/bin/time", "-v", *command], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            errors="replace", timeout=timeout)
    match = _MAX_RSS.search(result.stderr)
    if result.returncode != 0 or not match:
        raise RuntimeError(f"{command[0]} under /usr/bin/time -v failed ({result.returncode}):\n"
                           + result.stderr[-2000:])
    return int(match.group(1))


def interleaved_rss(commands, rounds, env):
    """Peak RSS of every command, `rounds` times, interleaved like the wall times."""
    order = list(commands)
    values = {name: [] for name in order}
    shuffler = random.Random(7)
    for _ in range(rounds):
        shuffler.shuffle(order)
        for name in order:
            values[name].append(peak_rss_kib(commands[name], env))
    return values
