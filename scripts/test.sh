#!/usr/bin/env bash
# Installs what building and testing need, builds everything with warnings as errors, and runs
# every test (unit tests and end-to-end tests that pack and run real bundles); then runs the
# whole suite again against an AddressSanitizer + UndefinedBehaviorSanitizer build, and every
# fuzz target for a fixed number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/install-deps.sh
scripts/build.sh -DTAVREL_WERROR=ON -DBUILD_TESTING=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
scripts/sanitize.sh address
scripts/fuzz.sh --runs 30000
