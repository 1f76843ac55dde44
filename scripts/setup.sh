#!/usr/bin/env bash
# Installs the Debian packages Scrivora needs to build, run and test, when any is missing.
# Runs apt-get as root directly, otherwise through sudo.
set -euo pipefail

# One package a line, so that lists grown on several branches merge line by line.
packages=(
    g++
    clang
    libclang-rt-14-dev
    cmake
    ninja-build
    pkg-config
    libncurses-dev
    libgit2-dev
    googletest
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    tmux
    cups
    cups-client
    cups-bsd
    ripgrep
    mandoc
    groff-base
    man-db
    procps
    dpkg-dev
    file
    gzip
    lintian
    acl
    attr
    strace
    python3
    screen
    git
    clang-format
    clang-tidy
    debootstrap
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    started=$SECONDS
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    echo "setup: ${#missing[@]} packages installed in $((SECONDS - started)) s"
fi
