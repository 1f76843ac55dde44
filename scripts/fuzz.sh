#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset, clang) and runs every one of them over its
# seed corpus in tests/fuzz/corpus/<target>/, all at once. Fails when any target finds a crash,
# a broken rule, a leak or a hang; the input that did it is kept in <build>/fuzz-artifacts/
# and the target's log in <build>/fuzz-logs/.
#
#   scripts/fuzz.sh                       the check: each target replays its corpus, then runs
#                                         20,000 new inputs from seed 1 (what scripts/test.sh
#                                         runs): no random seed and no time limit, so a finding
#                                         is the commit's, not a seed's or a slow machine's
#   scripts/fuzz.sh --runs 100000 --seed 7
#                                         the check with more inputs or another seed
#   scripts/fuzz.sh --hunt 600            the open-ended hunt: a random seed, ten minutes each,
#                                         starting from what earlier hunts found
#   scripts/fuzz.sh --hunt 600 --workers 4 fuzz_line_reader
#                                         one target, four processes
#   scripts/fuzz.sh --build-dir build/x   build somewhere else than build/fuzz
#
# The check starts from the seeds alone, in a corpus directory emptied first. A hunt keeps what
# it finds in <build>/fuzz-corpus/<target>/, not in the tree: copy an input worth keeping into
# tests/fuzz/corpus/<target>/. To replay one input:
#   build/fuzz/tests/fuzz/<target> <file>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

runs=20000
seed=1
hunt_seconds=
workers=1
build="$here/build/fuzz"
targets=()
while (($#)); do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --hunt) hunt_seconds=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,21p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
options=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1)
if [[ -n $hunt_seconds ]]; then
    options+=(-max_total_time="$hunt_seconds")
    if ((workers > 1)); then
        options+=(-fork="$workers")
    fi
else
    # One process, a fixed seed and a fixed count: the same inputs on every machine.
    options+=(-seed="$seed")
fi

corpora="$build/fuzz-corpus"
if [[ -z $hunt_seconds ]]; then
    corpora="$build/fuzz-check"
fi

pids=()
for target in "${targets[@]}"; do
    binary="$build/tests/fuzz/$target"
    seeds="$here/tests/fuzz/corpus/$target"
    if [[ ! -x $binary || ! -d $seeds ]]; then
        echo "fuzz.sh: no target or no seed corpus for $target" >&2
        exit 2
    fi
    corpus="$corpora/$target"
    if [[ -z $hunt_seconds ]]; then
        rm -rf "$corpus"
    fi
    mkdir -p "$corpus"
    # The first directory receives what the run finds; the seeds are only read.
    count=() fixed=()
    if [[ -z $hunt_seconds ]]; then
        # libFuzzer counts the corpus it replays among the runs. Without address
        # randomisation the pointers the comparisons see, and so the inputs they steer, are
        # the same on every run.
        count=(-runs=$((runs + $(find "$seeds" -type f | wc -l))))
        fixed=(setarch -R)
    fi
    "${fixed[@]}" "$binary" "${options[@]}" "${count[@]}" -artifact_prefix="$artifacts/$target-" "$corpus" "$seeds" \
        >"$logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
printf '%-22s %-7s %14s %10s %8s %8s\n' target result executions "exec/s" corpus features
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log="$logs/$target.log"
    executions=$(grep -hoE 'stat::number_of_executed_units: +[0-9]+' "$log" | awk '{s+=$2} END {print s+0}')
    speed=$(grep -hoE 'stat::average_exec_per_sec: +[0-9]+' "$log" | awk '{s+=$2} END {print s+0}')
    # The last status line's feature count: with a fixed seed, the same on every run.
    features=$(grep -hoE ' ft: [0-9]+' "$log" | tail -n 1 | awk '{print $2+0}')
    units=$(find "$corpora/$target" -type f | wc -l)
    result=ok
    if ((status != 0)); then
        result=FAILED
        failed=1
    fi
    printf '%-22s %-7s %14s %10s %8s %8s\n' "$target" "$result" "$executions" "$speed" "$units" \
        "${features:-0}"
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
