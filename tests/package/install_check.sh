#!/usr/bin/env bash
# The package as a Debian user gets it, as root: builds the .deb from a build tree, installs it
# with apt-get, runs the installed program and its manual page, checks the binary's hardening
# and the package with lintian, then purges it and checks that none of its files is left.
# Usage (as root): install_check.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if [[ $(id -u) -ne 0 ]]; then
    echo "FAIL: the package check installs the package and must run as root" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' scrivora 2>/dev/null | grep -q 'ok installed'; then
    echo "FAIL: a scrivora package is installed already; this check would replace it" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# apt-get reads the package as its own unprivileged user.
chmod 755 "$scratch"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
fi
debs=("$scratch"/scrivora_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

# lintian: nothing but what the overrides explain (the product's own spellings). Every tag
# it still shows, at any level, is a failure, so a new one is looked at.
lintian_output=$(lintian --display-info --pedantic --display-experimental --fail-on none "$deb" 2>&1 |
    grep -v '^running with root privileges')
if [[ -n $lintian_output ]]; then
    fail "lintian reports:"$'\n'"$lintian_output"
fi

if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
        >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    echo "FAIL: apt-get could not install $deb" >&2
    exit 1
fi
mapfile -t files < <(dpkg-query -L scrivora | while read -r path; do [[ -f $path ]] && echo "$path"; done)

answer=$(scrivora --version 2>&1)
if [[ $answer != "scrivora $version" ]]; then
    fail "scrivora --version says '$answer', expected 'scrivora $version'"
fi
if [[ $(command -v scrivora) != /usr/bin/scrivora ]]; then
    fail "scrivora is found at $(command -v scrivora), not /usr/bin/scrivora"
fi

page=$(MANPAGER=cat MANWIDTH=80 man --warnings scrivora 2>"$scratch/man.err")
if [[ -s $scratch/man.err ]]; then
    fail "man scrivora warns:"$'\n'"$(<"$scratch/man.err")"
fi
if ! grep -q "Scrivora $version" <<<"$page" || ! grep -qx 'EXIT STATUS' <<<"$page"; then
    fail "man scrivora does not show the installed page:"$'\n'"$(head -n 5 <<<"$page")"
fi

# The hardening as dpkg-buildflags asks for it: PIE, full RELRO, immediate binding, the stack
# protector and fortified calls.
program=/usr/bin/scrivora
if ! readelf -h "$program" | grep -q 'Type: *DYN'; then
    fail "$program is not a position-independent executable"
fi
if ! readelf -lW "$program" | grep -q GNU_RELRO; then
    fail "$program has no RELRO segment"
fi
if ! readelf -dW "$program" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'; then
    fail "$program is not linked with immediate binding (-z now)"
fi
symbols=$(readelf --dyn-syms -W "$program")
if ! grep -q '__stack_chk_fail' <<<"$symbols"; then
    fail "$program is not built with the stack protector"
fi
if ! grep -Eq '__[a-z_]+_chk@' <<<"$symbols"; then
    fail "$program calls no fortified function (_FORTIFY_SOURCE)"
fi

if ! DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq scrivora >"$scratch/purge.log" 2>&1; then
    cat "$scratch/purge.log" >&2
    fail "apt-get purge scrivora failed"
fi
if dpkg-query -W -f='${Status}' scrivora 2>/dev/null | grep -q 'installed'; then
    fail "scrivora is still known to dpkg after the purge: $(dpkg-query -W -f='${Status}' scrivora)"
fi
for path in "${files[@]}"; do
    if [[ -e $path || -L $path ]]; then
        fail "$path is left after the purge"
    fi
done
if ((${#files[@]} < 6)); then
    fail "the installed package listed only ${#files[@]} files: ${files[*]}"
fi

((failures == 0)) && echo "package install check passed: scrivora $version"
((failures == 0))
