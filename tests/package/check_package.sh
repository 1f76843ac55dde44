#!/usr/bin/env bash
# Builds the Debian package from the build tree, in a scratch directory, and checks it as
# dpkg sees it: its fields, its files, the compressed manual page, and that the packaged
# program starts in an 80x25 terminal with the package's version in its title and ends on Esc.
# Usage: check_package.sh BUILD_DIR VERSION
set -uo pipefail

build=$(cd "$1" && pwd)
version=$2
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d "$build/package-check.XXXXXX")
socket="scrivora-package-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
fi

debs=("$scratch"/scrivora_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one scrivora_*.deb, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
architecture=$(dpkg --print-architecture)
if [[ $(basename "$deb") != "scrivora_${version}_${architecture}.deb" ]]; then
    fail "package file is named $(basename "$deb")"
fi

# Control fields.
field() {
    dpkg-deb -f "$deb" "$1"
}
expect_field() {
    local value
    value=$(field "$1")
    if [[ $value != "$2" ]]; then
        fail "$1 is '$value', expected '$2'"
    fi
}
expect_field Package scrivora
expect_field Version "$version"
expect_field Architecture "$architecture"
expect_field Section devel
expect_field Recommends 'cups-client | lpr'
if [[ $(field Maintainer) != *'<'*'@'*'>' ]]; then
    fail "Maintainer is '$(field Maintainer)', expected a name and an address"
fi
depends=$(field Depends)
if ! grep -Eq '(^|[ ,])lib(ncursesw6|tinfo6)( |,|$)' <<<"$depends"; then
    fail "Depends lacks the ncurses run-time library: '$depends'"
fi
# The walk of a tree reads git's ignore rules through libgit2.
if ! grep -Eq '(^|[ ,])libgit2-[0-9.]+( |,|$)' <<<"$depends"; then
    fail "Depends lacks the libgit2 run-time library: '$depends'"
fi
if [[ -z $(field Description) ]]; then
    fail "no Description"
fi

# Files: the program, its manual page, its documentation and lintian overrides, and nothing
# of the build besides.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
expected=$'./usr/bin/scrivora
./usr/share/doc/scrivora/README.md
./usr/share/doc/scrivora/changelog.gz
./usr/share/doc/scrivora/copyright
./usr/share/lintian/overrides/scrivora
./usr/share/man/man1/scrivora.1.gz'
if [[ $files != "$expected" ]]; then
    fail "the package holds these files:"$'\n'"$files"
fi
if ! grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/scrivora$' <<<"$listing"; then
    fail "/usr/bin/scrivora is not an executable owned by root: $(grep 'usr/bin/scrivora' <<<"$listing")"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
manual="$root/usr/share/man/man1/scrivora.1.gz"
if ! gzip -t "$manual" 2>/dev/null; then
    fail "the manual page is not gzip data"
else
    # gzip -n: no file name and no time stamp, so that the package builds the same each time.
    stamp=$(od -An -tu4 -j4 -N4 "$manual" | tr -d ' ')
    if [[ $stamp != 0 ]]; then
        fail "the compressed manual page carries a time stamp ($stamp)"
    fi
    if ! gzip -dc "$manual" | grep -q "^\.TH SCRIVORA 1 .*\"Scrivora $version\""; then
        fail "the packaged manual page does not carry the version $version"
    fi
fi

# The changelog in Debian's form, for this version, compressed reproducibly like the page.
changelog="$root/usr/share/doc/scrivora/changelog.gz"
if ! gzip -t "$changelog" 2>/dev/null; then
    fail "the changelog is not gzip data"
else
    if [[ $(od -An -tu4 -j4 -N4 "$changelog" | tr -d ' ') != 0 ]]; then
        fail "the compressed changelog carries a time stamp"
    fi
    if [[ $(gzip -dc "$changelog" | head -n1) != "scrivora ($version) "*"; urgency="* ]]; then
        fail "the changelog does not begin with an entry for $version: $(gzip -dc "$changelog" | head -n1)"
    fi
    if ! gzip -dc "$changelog" | grep -qF " -- $(field Maintainer)  "; then
        fail "the changelog's trailer does not name the package's maintainer"
    fi
fi
if ! grep -q '^Upstream-Name: Scrivora$' "$root/usr/share/doc/scrivora/copyright"; then
    fail "the copyright file does not name the project"
fi

# The packaged program, in a private tmux server with an 80x25 window.
work="$scratch/work"
mkdir "$work"
program="$root/usr/bin/scrivora"
# The pane's shell writes the program's exit status to a file; tmux's own record of it is
# not always there when the pane is marked dead. remain-on-exit keeps the last screen.
status_file="$scratch/status"
tmux -L "$socket" -f /dev/null set-option -g remain-on-exit on \; \
    new-session -d -x 80 -y 25 -c "$work" \
    "$(printf '%q; echo $? >%q' "$program" "$status_file")"
screen_text() {
    tmux -L "$socket" capture-pane -p -N -t 0 2>/dev/null
}
pane() {
    tmux -L "$socket" display-message -p -t 0 "$1" 2>/dev/null
}
title=" Scrivora  V $version "
shown=false
for _ in $(seq 100); do
    if grep -qF "$title" <<<"$(screen_text)"; then
        shown=true
        break
    fi
    [[ $(pane '#{pane_dead}') == 1 ]] && break
    sleep 0.1
done
if ! $shown; then
    fail "the packaged program did not show the title '$title'; its screen:"$'\n'"$(screen_text)"
else
    tmux -L "$socket" send-keys -t 0 Escape
    for _ in $(seq 100); do
        [[ -s $status_file ]] && break
        sleep 0.1
    done
    if [[ ! -s $status_file ]]; then
        fail "the packaged program did not end on Esc at the first question"
    elif [[ $(<"$status_file") != 0 ]]; then
        fail "the packaged program ended with status $(<"$status_file")"
    fi
fi

((failures == 0))
