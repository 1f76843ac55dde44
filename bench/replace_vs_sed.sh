#!/usr/bin/env bash
# A typed-replacement run over a 200 MB corpus of 2,000 CR LF source files, with and without
# backups, next to sed -i with the same substitution on a fresh copy of the same files.
# Prints each time and Scrivora's time as a share of sed's, and checks that both leave the
# same files. Usage: bench/replace_vs_sed.sh [build directory]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/default}
bench=$build/bench/replace_bench
corpus=$here/bench/corpus
master=$corpus/replace-master

[[ -x $bench ]] || { echo "no $bench: build the replace_bench target first" >&2; exit 1; }
if [[ ! -d $master ]]; then
    echo "Generating the corpus in $master"
    "$bench" --generate "$master" 2000 100
fi
echo "Corpus: $(find "$master" -name '*.c' | wc -l) files, $(du -sm "$master" | cut -f1) MB"

seconds() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for backups in N Y; do
    ours=$corpus/replace-scrivora
    theirs=$corpus/replace-sed
    rm -rf "$ours" "$theirs"
    cp -r "$master" "$ours"
    cp -r "$master" "$theirs"
    sync

    start=$(seconds)
    (cd "$theirs" && sed -i 's/oldName/newName2/g' ./*.c)
    sync
    sedTime=$(minus "$(seconds)" "$start")

    start=$(seconds)
    "$bench" --run "$ours" "$backups" > /dev/null
    sync
    ourTime=$(minus "$(seconds)" "$start")

    different=0
    for file in "$theirs"/*.c; do
        cmp -s "$file" "$ours/$(basename "$file")" || different=$((different + 1))
    done
    backupsDifferent=0
    if [[ $backups == Y ]]; then
        for file in "$master"/*.c; do
            name=$(basename "$file" .c)
            cmp -s "$file" "$ours/${name^^}.BAK" || backupsDifferent=$((backupsDifferent + 1))
        done
    fi
    ratio=$(share "$ourTime" "$sedTime")
    printf 'backups %s: sed -i %.2f s, scrivora %.2f s, ratio %s; files differing: %d; backups differing: %d\n' \
        "$backups" "$sedTime" "$ourTime" "$ratio" "$different" "$backupsDifferent"
    rm -rf "$ours" "$theirs"
done
