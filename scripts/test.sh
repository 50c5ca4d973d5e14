#!/usr/bin/env bash
# Installs what building and testing need, builds everything with warnings as errors, and runs
# every test (unit tests and end-to-end tests that pack and run real bundles); builds everything
# again as a Release build with warnings as errors (its optimiser sees warnings the first does
# not); then runs the whole suite again against an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and every fuzz target for a fixed number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/install-deps.sh
scripts/build.sh -DTAVREL_WERROR=ON -DBUILD_TESTING=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTAVREL_WERROR=ON -DBUILD_TESTING=ON > /dev/null
cmake --build build-release -j "$jobs"
scripts/sanitize.sh address
scripts/fuzz.sh --runs 30000
