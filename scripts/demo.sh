#!/usr/bin/env bash
# The main job: installs what building needs, builds everything, packs the sample application
# into build/demo/Hello.app with a linked-down Java runtime, and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -rf build/demo
mkdir -p build/demo
build/bin/tavrel-pack bundle --out build/demo/Hello.app --name "Hello" \
  --identifier local.tavrel.hello --version 1.0 --revision 0 \
  --main-class quenmar.tavrel.examples.hello.Hello --jar build/examples/hello.jar
echo "Launching build/demo/Hello.app/Contents/MacOS/hello"
exec build/demo/Hello.app/Contents/MacOS/hello "$@"
