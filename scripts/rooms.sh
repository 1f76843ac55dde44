#!/usr/bin/env bash
# Prints the rooms of rooms.txt, lowest first, one a line: the one list that the build, the
# layer check, clang-tidy and the format check all take the rooms from.
set -euo pipefail
sed -e 's/#.*//' "$(dirname "${BASH_SOURCE[0]}")/../rooms.txt" | awk 'NF { print $1 }'
