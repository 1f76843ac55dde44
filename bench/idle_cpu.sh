#!/usr/bin/env bash
# Measures what waiting for a key costs: starts the real binary in an 80x25 tmux window, lets
# it wait at the first question for a while, and reports the CPU time it used meanwhile as a
# percentage of one core. Fails when that is 1% or more.
#   bench/idle_cpu.sh [path/to/scrivora] [seconds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/default/scrivora}
seconds=${2:-10}
[[ -x $binary ]] || { echo "no binary at $binary (build it, or name it)" >&2; exit 2; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

work=$(mktemp -d)
socket="scrivora-idle-$$"
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

tmux_ new-session -d -x 80 -y 25 -c "$work" -e TERM=tmux-256color -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 \
    "$binary"
for _ in $(seq 200); do
    tmux_ capture-pane -p | grep -q "Enter File Name" && break
    sleep 0.05
done
tmux_ capture-pane -p | grep -q "Enter File Name" || { echo "the first question never came" >&2; exit 1; }
pid=$(tmux_ display-message -p '#{pane_pid}')

# utime and stime, in clock ticks: fields 14 and 15 of /proc/<pid>/stat, counted after the
# command name, which may hold blanks.
cpu_ticks() {
    local stat
    stat=$(< "/proc/$pid/stat")
    read -r -a fields <<< "${stat##*) }"
    echo $((fields[11] + fields[12]))
}

ticks_per_second=$(getconf CLK_TCK)
before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks)
end=$(date +%s.%N)
tmux_ send-keys Escape

percent=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }')
echo "idle at the first question: $((after - before)) ticks of CPU in $(awk -v s="$start" -v e="$end" \
    'BEGIN { printf "%.1f", e - s }') s = ${percent}% of one core"
awk -v p="$percent" 'BEGIN { exit !(p < 1) }' || { echo "over 1%" >&2; exit 1; }
