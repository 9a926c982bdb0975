#!/usr/bin/env bash
# Sets up the machine, builds Zandrel and starts the editor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Configured once: the build itself configures again when a CMake file
# changes. A build folder without a build file (new, or left by an
# interrupted configure) is configured here.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja
fi
# The editor alone: the tests are built by scripts/test.sh.
cmake --build build --target zandrel

if [ -x build/src/app/zandrel ]; then
  exec build/src/app/zandrel "$@"
fi
echo "Zandrel: the build finished but left no build/src/app/zandrel; see the build output above." >&2
exit 1
