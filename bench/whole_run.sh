#!/usr/bin/env bash
# Whole runs of Scrivora next to rg, grep and sed (bench/whole_run.py): builds the program and
# the measuring helper in build/default when they are out of date, then runs every workload.
#   bench/whole_run.sh [--quick] [--runs N] [--only crlf,lf,small,tree,walk,replace] [--no-check-files]
#                      [--root DIR] [--cache warm|cold]
# --quick uses corpora a tenth of the size and 3 runs per tool instead of 5.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build/default
if [[ ! -f $build/build.ninja && ! -f $build/Makefile ]]; then
    echo "configure the build first: cmake --preset default" >&2
    exit 2
fi
targets=(scrivora measure_child)
# walk_bench exists only when Google Benchmark was found; without it the tree's row says so.
if cmake --build "$build" --target help | grep -q '^walk_bench:'; then
    targets+=(walk_bench)
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
exec python3 "$here/bench/whole_run.py" --binary "$build/scrivora" "$@"
