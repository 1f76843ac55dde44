#!/usr/bin/env bash
# Sets up, builds and runs every test, as CI does: the release build (warnings as errors, the
# benchmarks built), the sanitizer build, the clang build with its unit tests, a plain build
# that needs nothing but a compiler, CMake and ncurses, the Debian package installed and
# purged as root, and a bounded run of every fuzz target.
# SCRIVORA_CI=1: a test whose dependency is missing fails instead of skipping.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
export SCRIVORA_CI=1
scripts/setup.sh
scripts/printer-queue.sh
cmake --workflow --preset ci
cmake --workflow --preset ci-sanitize
cmake --workflow --preset ci-clang

# Without the tests and benchmarks, GoogleTest and Google Benchmark must not be needed.
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRIVORA_WERROR=ON \
    -DSCRIVORA_TESTS=OFF -DSCRIVORA_BENCH=AUTO \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build build/plain

# The package as a user installs it: apt-get install, run, man, lintian, purge.
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
"${sudo[@]}" tests/package/install_check.sh build/ci

scripts/fuzz.sh
