#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, the sanitizer build, and a bounded
# run of every fuzz target; the clang build is made too, so both compilers stay warning-free.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
scripts/setup.sh
scripts/printer-queue.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
cmake --preset clang
cmake --build --preset clang
scripts/fuzz.sh
