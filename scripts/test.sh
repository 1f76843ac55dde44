#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, the sanitizer build, and a bounded
# run of every fuzz target.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
scripts/setup.sh
scripts/printer-queue.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
scripts/fuzz.sh
