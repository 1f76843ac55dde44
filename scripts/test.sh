#!/usr/bin/env bash
# Sets up, builds and runs every test, as CI does: the release build (warnings as errors, the
# benchmarks built), the sanitizer build, the clang++ build with ThreadSanitizer, the layer check
# over the includes and the shared build that links each library on its own, clang-tidy over
# the rooms, the format check (scripts/format.sh applies .clang-format), a plain build that needs nothing but a compiler, CMake and ncurses, the Debian
# package installed and purged as root, and the fuzz check (each target replays its corpus, then
# runs a fixed number of new inputs from a fixed seed: one commit, one result).
# Every step runs even when an earlier one failed; the summary at the end says which failed,
# and the script fails if any did.
# SCRIVORA_CI=1: a test whose dependency is missing fails instead of skipping.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
export SCRIVORA_CI=1
scripts/setup.sh
scripts/printer-queue.sh

# Runs one step in a shell of its own that stops at its first failing command, and notes
# whether it passed.
passed=()
failed=()
step() {
    local name=$1 started=$SECONDS
    shift
    echo "=== $name"
    if bash -euo pipefail -c "$*"; then
        passed+=("$name")
        echo "=== $name: passed in $((SECONDS - started)) s"
    else
        failed+=("$name")
        echo "=== $name: FAILED in $((SECONDS - started)) s"
    fi
}

step ci "cmake --workflow --preset ci"
# A run's state lives in its objects: the program holds at most 12 writable objects of its own.
step globals "scripts/check-globals.sh --self-test && scripts/check-globals.sh build/ci/scrivora"
step ci-sanitize "cmake --workflow --preset ci-sanitize"
# clang++ with ThreadSanitizer: the unit tests and the end-to-end tests whose runs start
# workers; a race ends the test that meets it.
step tsan "cmake --workflow --preset tsan"

# No include reaches a room it may not see (beyond the listed exceptions), and no library
# calls one it does not link: the layers preset builds them shared with -Wl,-z,defs.
step layers "scripts/check-layers.sh --self-test && scripts/check-layers.sh &&
    cmake --preset layers >/dev/null && cmake --build --preset layers"

# clang-tidy (.clang-tidy) over the rooms' sources and headers as the ci build compiles them.
rooms=$(scripts/rooms.sh | paste -sd '|')
step tidy "cmake --preset ci >/dev/null &&
    run-clang-tidy -p build/ci -j \$(nproc) -quiet -header-filter='^$here/($rooms)/[^/]*\\.h\$' \
        '^$here/($rooms)/[^/]*\\.cpp\$' >build/ci/tidy.log 2>&1 ||
    { grep -E 'warning:|error:' build/ci/tidy.log | sort -u; echo 'tidy: findings, see build/ci/tidy.log'; exit 1; }"

step format "scripts/format.sh --check"

# Without the tests and benchmarks, GoogleTest and Google Benchmark must not be needed.
step plain "cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRIVORA_WERROR=ON \
    -DSCRIVORA_TESTS=OFF -DSCRIVORA_BENCH=AUTO \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null &&
    cmake --build build/plain"

# The package as a user installs it: apt-get install, run, man, lintian, purge.
sudo=
if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
fi
step package "$sudo tests/package/install_check.sh build/ci"

step fuzz "scripts/fuzz.sh"

echo "=== passed: ${passed[*]-none}"
if ((${#failed[@]} > 0)); then
    echo "=== FAILED: ${failed[*]}"
    exit 1
fi
