#!/usr/bin/env bash
# A search-only run over two generated corpora of CR LF source files (200 MB in 2,000 files
# and 1 GB in 1,000 files, the string recordCount on about 1% of the lines), next to
# grep -n -F and rg -j1 -n -F over the same files, exact and without regard to case. Each
# tool runs once per case after the files are in the page cache; the time of each is
# printed with Scrivora's time as a share of it, and every tool's count of matching lines
# is checked against the number of lines Scrivora reports. Scrivora's run writes its report
# to a file, reopened for every report line as the report requires; its time with the
# report sent to NUL is printed beside it, and its peak resident size.
#
# Usage: bench/search_vs_grep.sh [build directory] [corpus directory]
# (defaults: build/default and /var/tmp/scrivora-search-corpus, generated when missing)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/default}
corpora=${2:-/var/tmp/scrivora-search-corpus}
bench=$build/bench/search_bench
needle=recordCount
export LC_ALL=C

[[ -x $bench ]] || { echo "no $bench: build the search_bench target first" >&2; exit 1; }
command -v rg >/dev/null || { echo "rg (ripgrep) is not installed" >&2; exit 1; }

seconds() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Runs the command line, its output counted; prints "seconds count".
timed() {
    local start count
    start=$(seconds)
    count=$("$@" | wc -l)
    printf '%s %s\n' "$(minus "$(seconds)" "$start")" "$count"
}

status=0
for corpus in "small 2000 200" "large 1000 1024"; do
    read -r name files megabytes <<<"$corpus"
    directory=$corpora/$name
    if [[ ! -d $directory ]]; then
        echo "Generating $directory ($files files, $megabytes MB)"
        "$bench" --generate "$directory" "$files" "$megabytes"
    fi
    cat "$directory"/*.c > /dev/null
    echo "== $name: $(find "$directory" -name '*.c' | wc -l) files, $(du -sm "$directory" | cut -f1) MB"
    for exact in Y N; do
        if [[ $exact == Y ]]; then fold=(); rule="exact case"; else fold=(-i); rule="any case"; fi
        read -r ours ourCount peak <<<"$("$bench" --run "$directory" "$exact")"
        read -r oursNul _ _ <<<"$("$bench" --run "$directory" "$exact" NUL)"
        read -r grepTime grepCount <<<"$(timed grep -n "${fold[@]}" -F "$needle" "$directory"/*.c)"
        read -r rgTime rgCount <<<"$(timed rg -j1 -n "${fold[@]}" -F "$needle" "$directory"/*.c)"
        printf '%-10s scrivora %6.3f s (report to NUL %6.3f s, peak %d KB), %d lines\n' \
            "$rule" "$ours" "$oursNul" "$peak" "$ourCount"
        printf '%-10s grep     %6.3f s, %d lines: scrivora takes %s of its time\n' \
            "" "$grepTime" "$grepCount" "$(share "$ours" "$grepTime")"
        printf '%-10s rg -j1   %6.3f s, %d lines: scrivora takes %s of its time\n' \
            "" "$rgTime" "$rgCount" "$(share "$ours" "$rgTime")"
        if [[ $grepCount != "$ourCount" || $rgCount != "$ourCount" ]]; then
            echo "COUNTS DIFFER" >&2
            status=1
        fi
    done
done
exit $status
