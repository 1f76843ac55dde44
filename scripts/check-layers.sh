#!/usr/bin/env bash
# Fails when a unit includes a header of a room it may not see. The rooms and what each sees
# are read from rooms.txt, the one list of them; CMakeLists.txt links the libraries along the
# same graph.
#
# The includes that still break the rule are listed in scripts/layer-exceptions.txt, one
# "file -> header" a line. The list may only shrink: a new edge fails, and so does a listed one
# that has gone, so that its line is struck when the include goes.
#
# Usage: check-layers.sh [tree [exceptions]]   (defaults: the source tree and its list)
#        check-layers.sh --self-test           (checks that the check itself fails)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

declare -A allowed=()
rooms=()
# Reads a rooms file: "room seen seen ..." a line, comments after '#'.
read_rooms() {
    local room seen
    allowed=()
    rooms=()
    while read -r room seen; do
        [[ -z $room || $room == \#* ]] && continue
        allowed[$room]="$room $seen"
        rooms+=("$room")
    done <"$1"
}

# Prints one "file -> header" line per include that leaves the file's room for a room it may not
# see, or that climbs out of the include roots with "..".
edges() {
    local room file line include target
    for room in "${rooms[@]}"; do
        [[ -d $room ]] || continue
        while IFS= read -r -d '' file; do
            while IFS= read -r line; do
                # #include "a/b.h" or <a/b.h>, with any blanks around the '#'.
                [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
                include=${BASH_REMATCH[1]}
                if [[ $include == *..* ]]; then
                    echo "$file -> $include"
                    continue
                fi
                [[ $include == */* ]] || continue
                target=${include%%/*}
                [[ -n ${allowed[$target]+set} ]] || continue # a system header such as <sys/stat.h>
                if [[ " ${allowed[$room]} " != *" $target "* ]]; then
                    echo "$file -> $include"
                fi
            done <"$file"
        done < <(find "$room" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) -print0)
    done | LC_ALL=C sort -u
}

check() {
    local tree=$1 exceptions=$2 found listed status=0
    read_rooms "$tree/rooms.txt"
    found=$(cd "$tree" && edges)
    listed=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$exceptions" | LC_ALL=C sort -u)
    while IFS= read -r edge; do
        [[ -n $edge ]] && echo "layers: new include across the layers: $edge" && status=1
    done < <(LC_ALL=C comm -23 <(printf '%s\n' "$found") <(printf '%s\n' "$listed"))
    while IFS= read -r edge; do
        [[ -n $edge ]] && echo "layers: listed exception has gone, strike it from $(basename "$exceptions"): $edge" && status=1
    done < <(LC_ALL=C comm -13 <(printf '%s\n' "$found") <(printf '%s\n' "$listed"))
    if ((status == 0)); then
        echo "layers: no include reaches upward or sideways beyond the $(grep -c . <<<"$listed" || true) listed exceptions"
    fi
    return $status
}

# A small tree per case: the check must pass on a clean one and fail on a new edge, on an
# edge hidden behind blanks or angle brackets, on a ".." include, and on a stale exception.
self_test() {
    local scratch failures=0
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    expect() {
        local want=$1 name=$2 got=0
        check "$scratch" "$scratch/exceptions" >/dev/null || got=1
        if [[ $got != "$want" ]]; then
            echo "layers self-test: $name: status $got, wanted $want"
            failures=1
        fi
    }
    mkdir -p "$scratch"/{job,host,text,flow}
    printf 'job\nhost\ntext host job\nflow text host job\n' >"$scratch/rooms.txt"
    printf '#include "host/Files.h"\n#include "job/SearchJob.h"\n#include <sys/stat.h>\n' >"$scratch/text/A.cpp"
    printf '#include "text/A.h"\n' >"$scratch/flow/B.cpp"
    : >"$scratch/exceptions"
    expect 0 "clean tree"
    printf '#include "flow/B.h"\n' >"$scratch/text/C.cpp"
    expect 1 "text includes flow"
    echo "text/C.cpp -> flow/B.h  # being removed" >"$scratch/exceptions"
    expect 0 "listed exception"
    printf '#include "text/A.h"\n' >"$scratch/text/C.cpp"
    expect 1 "stale exception"
    : >"$scratch/exceptions"
    printf '  #  include <flow/B.h>\n' >"$scratch/text/C.cpp"
    expect 1 "an angle include behind blanks"
    printf '#include "../flow/B.h"\n' >"$scratch/text/C.cpp"
    expect 1 "include through .."
    rm "$scratch/text/C.cpp"
    printf '#include "text/A.h"\n' >"$scratch/host/D.h"
    expect 1 "host includes text"
    ((failures == 0)) && echo "layers self-test: the check fails where it should"
    return $failures
}

if [[ ${1-} == --self-test ]]; then
    self_test
else
    check "${1:-$here}" "${2:-$here/scripts/layer-exceptions.txt}"
fi
