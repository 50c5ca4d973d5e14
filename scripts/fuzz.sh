#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each, either for a time or for a fixed number of inputs, several at once. Fails when a
# target finds a crash, a sanitizer report or a broken property; the input that shows it is left
# in <build>/findings/<target>/ and the target's output in <build>/logs/<target>.log.
#
#   scripts/fuzz.sh --seconds 600            every target for ten minutes
#   scripts/fuzz.sh --runs 30000             every target for 30,000 inputs (what scripts/test.sh runs)
#   options: --build-dir DIR (default build/fuzz), --jobs N (default: CMAKE_BUILD_PARALLEL_LEVEL,
#            else the number of cores), --target NAME (repeatable; default: every target)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds=""
runs=""
source "$root/scripts/jobs.sh"
build_jobs="$jobs"
only=()

usage() {
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="${2:?}"; shift 2 ;;
        --runs) runs="${2:?}"; shift 2 ;;
        --build-dir) build="${2:?}"; shift 2 ;;
        --jobs) jobs="${2:?}"; shift 2 ;;
        --target) only+=("${2:?}"); shift 2 ;;
        -h|--help) usage ;;
        *) echo "fuzz.sh: unknown argument: $1" >&2; usage ;;
    esac
done
if { [ -z "$seconds" ] && [ -z "$runs" ]; } || { [ -n "$seconds" ] && [ -n "$runs" ]; }; then
    echo "fuzz.sh: give either --seconds N or --runs N" >&2
    usage
fi
for number in "$seconds" "$runs" "$jobs"; do
    case "$number" in
        ''|*[!0-9]*) [ -z "$number" ] || { echo "fuzz.sh: not a number: $number" >&2; exit 2; } ;;
    esac
done
[ "$jobs" -ge 1 ] || jobs=1

build="$(mkdir -p "$build" && cd "$build" && pwd)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTAVREL_FUZZ=ON >/dev/null
cmake --build "$build" --target tavrel_fuzz -j "$build_jobs"

# Targets that read files write their input to a temporary file at every run; on a disk each
# rewrite costs a flush, in memory it does not.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# One line per target: name, seed corpus, -max_len (may be empty).
mapfile -t targets < "$build/fuzz/targets.txt"

if [ -n "$seconds" ]; then
    limit=(-max_total_time="$seconds")
    # A target that stops answering is ended well after its time is up.
    outer=$((seconds + 300))
else
    limit=(-runs="$runs")
    outer=1800
fi

run_target() {
    local name="$1" seeds="$2" max_len="$3"
    local work="$build/work/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
    mkdir -p "$work" "$findings" "$build/logs"
    local options=("${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix="$findings/")
    [ -z "$max_len" ] || options+=(-max_len="$max_len")
    # Tokens of the format, where the parser below the target is a library without coverage.
    [ ! -f "$root/tests/fuzz/$name.dict" ] || options+=(-dict="$root/tests/fuzz/$name.dict")
    # The fuzzer's own corpus grows in work/; the seeds in the repository are only read.
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
        timeout --kill-after=30 "$outer" "$build/fuzz/${name}_fuzz" "${options[@]}" "$work" "$seeds" \
        >"$log" 2>&1
}

selected=()
for line in "${targets[@]}"; do
    read -r name seeds max_len <<<"$line"
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    selected+=("$line")
done
if [ ${#selected[@]} -eq 0 ]; then
    echo "fuzz.sh: no such target: ${only[*]}" >&2
    exit 2
fi

# Reproducers of earlier runs stay; the summary names only those of this run.
mkdir -p "$build/findings"
started="$build/findings/.started"
touch "$started"

declare -A pid_of=()
declare -A status_of=()
wait_for_one() {
    local done_pid="" finished status
    wait -n -p done_pid "${pid_of[@]}" && status=0 || status=$?
    if [ -z "$done_pid" ]; then
        # No job left to wait for (which should not happen): record every one as lost.
        for finished in "${!pid_of[@]}"; do
            status_of[$finished]=$status
        done
        pid_of=()
        return
    fi
    for finished in "${!pid_of[@]}"; do
        if [ "${pid_of[$finished]}" = "$done_pid" ]; then
            status_of[$finished]=$status
            unset "pid_of[$finished]"
        fi
    done
}

for line in "${selected[@]}"; do
    read -r name seeds max_len <<<"$line"
    while [ ${#pid_of[@]} -ge "$jobs" ]; do
        wait_for_one
    done
    echo "fuzzing $name"
    run_target "$name" "$seeds" "$max_len" &
    pid_of[$name]=$!
done
while [ ${#pid_of[@]} -gt 0 ]; do
    wait_for_one
done

failed=0
for line in "${selected[@]}"; do
    read -r name _ <<<"$line"
    log="$build/logs/$name.log"
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1 || true)"
    coverage="$(grep -a -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)"
    if [ "${status_of[$name]:-}" = 0 ]; then
        echo "$name: passed, ${executions:-?} inputs, coverage ${coverage:-?}"
    else
        failed=1
        echo "$name: FAILED (status ${status_of[$name]:-unknown}), see $log"
        find "$build/findings/$name" -type f -newer "$started" | sed 's/^/    reproducer: /'
    fi
done
exit "$failed"
