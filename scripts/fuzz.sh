#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset, clang) and runs every one of them for a
# bounded time over its seed corpus in tests/fuzz/corpus/<target>/, all at once. Fails when
# any target finds a crash, a broken rule, a leak or a hang; the input that did it is kept
# in <build>/fuzz-artifacts/ and the target's log in <build>/fuzz-logs/.
#
#   scripts/fuzz.sh                       every target, 30 seconds each
#   scripts/fuzz.sh --time 3600           a longer run: one hour each
#   scripts/fuzz.sh --time 600 --workers 4 fuzz_line_reader
#                                         one target, ten minutes, four processes
#   scripts/fuzz.sh --build-dir build/x   build somewhere else than build/fuzz
#
# New inputs that the fuzzers find go to <build>/fuzz-corpus/<target>/, not into the tree;
# the next run starts from them as well as from the seeds. To replay one input:
#   build/fuzz/tests/fuzz/<target> <file>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

seconds=30
workers=1
build="$here/build/fuzz"
targets=()
while (($#)); do
    case "$1" in
    --time) seconds=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done

cmake --preset fuzz -S "$here" -B "$build" >/dev/null
cmake --build "$build" >/dev/null

if ((${#targets[@]} == 0)); then
    for source in "$here"/tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

logs="$build/fuzz-logs"
artifacts="$build/fuzz-artifacts"
mkdir -p "$logs" "$artifacts"

# The options every run gets: a hang of 10 s and 2 GB of memory count as failures.
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
         -print_final_stats=1)
if ((workers > 1)); then
    options+=(-fork="$workers")
fi

pids=()
for target in "${targets[@]}"; do
    binary="$build/tests/fuzz/$target"
    seeds="$here/tests/fuzz/corpus/$target"
    if [[ ! -x $binary || ! -d $seeds ]]; then
        echo "fuzz.sh: no target or no seed corpus for $target" >&2
        exit 2
    fi
    corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    # The first directory receives what the run finds; the seeds are only read.
    "$binary" "${options[@]}" -artifact_prefix="$artifacts/$target-" "$corpus" "$seeds" \
        >"$logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
printf '%-22s %-7s %14s %10s %8s\n' target result executions "exec/s" corpus
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log="$logs/$target.log"
    executions=$(grep -hoE 'stat::number_of_executed_units: +[0-9]+' "$log" | awk '{s+=$2} END {print s+0}')
    speed=$(grep -hoE 'stat::average_exec_per_sec: +[0-9]+' "$log" | awk '{s+=$2} END {print s+0}')
    units=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
    result=ok
    if ((status != 0)); then
        result=FAILED
        failed=1
    fi
    printf '%-22s %-7s %14s %10s %8s\n' "$target" "$result" "$executions" "$speed" "$units"
done

if ((failed)); then
    for target in "${targets[@]}"; do
        if grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|BROKEN RULE|SUMMARY: ' "$logs/$target.log"; then
            echo
            echo "=== $target (log: $logs/$target.log)"
            grep -E -A3 'BROKEN RULE|ERROR: |SUMMARY: |Test unit written|^artifact_prefix' \
                "$logs/$target.log" | head -40
        fi
    done
    exit 1
fi
