#!/usr/bin/env bash
# Builds the whole project with a sanitizer and runs every test (unit and end-to-end) against the
# instrumented products: "address" (the default) is AddressSanitizer with UndefinedBehaviorSanitizer
# in build/asan, "thread" is ThreadSanitizer in build/tsan. The runtimes get the options and
# suppressions of tests/sanitizers/. SANITIZE_BUILD_DIR names another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
kind="${1:-address}"
case "$kind" in
  address) build_dir=build/asan ;;
  thread) build_dir=build/tsan ;;
  *) echo "usage: scripts/sanitize.sh [address|thread]" >&2; exit 2 ;;
esac
build_dir="${SANITIZE_BUILD_DIR:-$build_dir}"

scripts/install-deps.sh
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_WERROR=ON -DBUILD_TESTING=ON \
      -DTAVREL_SANITIZE="$kind" > "$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
# The configure step wrote the runtime options; every instrumented program started from here on
# (the build runs the unit tests to list their cases) reads them from the environment.
source "$build_dir/sanitizer-env.sh"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900
