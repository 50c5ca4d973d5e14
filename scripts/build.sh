#!/usr/bin/env bash
# Configures and builds everything into build/ (launcher, tavrel-pack, update framework, Java side,
# sample application and tests). Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
rm -f build-configure.log
cmake --build build -j "$jobs"
