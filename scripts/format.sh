#!/usr/bin/env bash
# Applies .clang-format to every C++ source and header of the tree (the rooms, tests and bench),
# or with --check only reports the files it would change, and fails if there are any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mode=apply
if [[ ${1-} == --check ]]; then
    mode=check
elif [[ $# -gt 0 ]]; then
    echo "usage: $0 [--check]" >&2
    exit 2
fi

# Tracked files and new ones not ignored, so that a file not yet added is checked too.
mapfile -t rooms < <(scripts/rooms.sh)
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
    "${rooms[@]}" tests bench |
    grep -zE '\.(cpp|h|hpp)$' | sort -z)
if ((${#files[@]} == 0)); then
    echo "format: no sources found" >&2
    exit 1
fi

if [[ $mode == check ]]; then
    if clang-format --dry-run --Werror "${files[@]}"; then
        echo "format: ${#files[@]} files as .clang-format wants them"
    else
        echo "format: run scripts/format.sh to apply .clang-format" >&2
        exit 1
    fi
else
    clang-format -i "${files[@]}"
fi
