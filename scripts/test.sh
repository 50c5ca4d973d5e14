#!/usr/bin/env bash
# Installs what building and testing need, builds everything with warnings as errors, and runs
# every test (unit tests and end-to-end tests that pack and run real bundles).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTAVREL_WERROR=ON -DBUILD_TESTING=ON
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
