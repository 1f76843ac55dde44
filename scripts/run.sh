#!/usr/bin/env bash
# Sets up, builds and starts Scrivora in the directory this was called from.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
cmake --preset default -S "$here" >/dev/null
cmake --build "$here/build/default" --target scrivora
exec "$here/build/default/scrivora"
