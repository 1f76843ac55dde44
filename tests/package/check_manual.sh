#!/usr/bin/env bash
# Checks the manual page as man shows it: groff and mandoc find nothing to warn about, the
# installed compressed page is the same page, it carries the build's version and has the
# sections a reader looks for.
# Usage: check_manual.sh PAGE COMPRESSED_PAGE VERSION
set -uo pipefail

page=$1
compressed=$2
version=$3
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs a checker; anything it prints, or a failing status, is a failure.
expect_silent() {
    local what=$1
    shift
    local output status
    output=$("$@" 2>&1)
    status=$?
    if ((status != 0)) || [[ -n $output ]]; then
        fail "$what (status $status):"
        printf '%s\n' "$output" >&2
    fi
}

# man's own rendering of the installed page, warnings only.
man_warnings() {
    MANPAGER=cat MANWIDTH=80 man --warnings -l "$1" >/dev/null
}

expect_silent "groff warnings" groff -ww -man -Tutf8 -z "$page"
expect_silent "mandoc lint" mandoc -T lint -W warning "$page"
expect_silent "man -l of the compressed page" man_warnings "$compressed"

if ! cmp -s "$page" <(gzip -dc "$compressed"); then
    fail "$compressed is not the compressed $page"
fi

th=$(grep -m1 '^\.TH ' "$page")
if [[ $th != *"\"Scrivora $version\""* ]]; then
    fail "the .TH line does not carry the version $version: $th"
fi

# The rendered page, so that a section hidden in a comment or misspelt macro does not count.
rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES ENVIRONMENT PRINTING "EXIT STATUS" "SEE ALSO" BUGS; do
    if ! grep -qx "$section" <<<"$rendered"; then
        fail "no section $section"
    fi
done

((failures == 0))
