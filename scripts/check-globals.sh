#!/usr/bin/env bash
# Fails when the program holds more writable objects of its own than the few it may: the
# terminal's state that its signal handlers need, the processor's features, the host's table
# of system calls and the character set conversion. A run's state lives in the run's objects.
# Counted are the objects of the program's .data and .bss (objdump -t), without those the
# toolchain and the libraries put there (the C runtime's, libgcc's processor model, copies of
# the C library's streams, exception personality references, the standard library's own).
#
# Usage: check-globals.sh BINARY [LIMIT]     (LIMIT: 12)
#        check-globals.sh --self-test
set -euo pipefail

ours() {
    objdump -t "$1" | awk '($4 == ".data" || $4 == ".bss") && $3 == "O" { print $NF }' |
        grep -v -E '@|^(completed\.[0-9]+|__dso_handle|__TMC_END__|__cpu_model|__cpu_features2)$|^DW\.ref\.' |
        c++filt | grep -v -E '^(guard variable for )?(std::|__gnu_cxx::|__cxxabiv1::)' || true
}

check() {
    local binary=$1 limit=$2 found count
    found=$(ours "$binary")
    count=$(grep -c . <<<"$found" || true)
    if ((count > limit)); then
        echo "globals: $binary holds $count writable objects of its own, more than $limit:"
        sed 's/^/  /' <<<"$found"
        return 1
    fi
    echo "globals: $count writable objects of the program's own (at most $limit):"
    sed 's/^/  /' <<<"$found"
}

# A program with three globals of its own must fail a limit of two and pass one of three.
self_test() {
    local scratch status=0
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    printf 'int a = 1; int b; namespace n { int c; }\nint main() { return a + b + n::c; }\n' >"$scratch/p.cpp"
    c++ -O0 -o "$scratch/p" "$scratch/p.cpp"
    if check "$scratch/p" 2 >/dev/null; then
        echo "globals self-test: three globals passed a limit of two"
        status=1
    fi
    if ! check "$scratch/p" 3 >/dev/null; then
        echo "globals self-test: three globals failed a limit of three"
        status=1
    fi
    ((status == 0)) && echo "globals self-test: the check counts what it should"
    return $status
}

if [[ ${1-} == --self-test ]]; then
    self_test
else
    check "${1:?usage: check-globals.sh BINARY [LIMIT]}" "${2:-12}"
fi
