#!/usr/bin/env bash
# Runs the README's two commands as a new user would, on a fresh Debian bookworm: a minimal
# root made for this run (debootstrap --variant=minbase), the committed checkout cloned into
# it, then scripts/run.sh in a real terminal (a tmux pane) until the form shows, then
# scripts/test.sh. Prints how long each phase took. At the end, also after a failure or a
# time-out, every process started inside the root has ended and nothing stays mounted:
# each phase runs in its own PID and mount namespace, so the kernel ends the one and drops
# the other when the phase ends. The tests run without a network (a namespace of their own
# with only loopback), so they cannot lean on the machine's network or on its services.
#
#   scripts/clean-root.sh                 both commands, every core
#   scripts/clean-root.sh --cores 2       the tests restricted to two cores
#   scripts/clean-root.sh --keep          leave the root in place to look at afterwards
#
# Needs root (debootstrap, chroot, namespaces). Installs debootstrap and tmux on this machine
# when they are missing. .ci/run calls it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# --inside ROOT net|nonet COMMAND: the one command in the root, as PID 1 of new PID and mount
# namespaces (and with "nonet" a network namespace with only loopback). When it ends the
# kernel ends every process it left, cupsd among them, and drops its mounts.
if [[ ${1-} == --inside ]]; then
    root=$2 network=$3 command=$4
    namespaces=(--pid --fork --kill-child --mount --propagation private)
    [[ $network == nonet ]] && namespaces+=(--net)
    exec unshare "${namespaces[@]}" -- bash -euc '
        root=$1 network=$2 command=$3
        mount -t proc proc "$root/proc"
        mount -t sysfs -o ro sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        [[ $network == nonet ]] && ip link set lo up
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-xterm}" \
            CI="${CI-}" ${SCRIVORA_SEED:+SCRIVORA_SEED=$SCRIVORA_SEED} \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            bash -c "cd /src/scrivora && $command"
    ' inside "$root" "$network" "$command"
fi

cores=
keep=0
limit=$((80 * 60)) # the whole run; CI's own limit is 90 minutes
while (($#)); do
    case "$1" in
    --cores) cores=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --limit) limit=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "clean-root.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [[ $(id -u) -ne 0 ]]; then
    echo "clean-root.sh: needs root (debootstrap, chroot and namespaces)" >&2
    exit 2
fi

started=$SECONDS
phase_started=$SECONDS
phase_done() {
    printf 'clean-root: %s in %d s (%d s in all)\n' "$1" $((SECONDS - phase_started)) $((SECONDS - started))
    phase_started=$SECONDS
}

# The tools this script itself uses on the machine; the root gets nothing from here.
host_tools=()
command -v debootstrap >/dev/null || host_tools+=(debootstrap)
command -v tmux >/dev/null || host_tools+=(tmux)
if ((${#host_tools[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${host_tools[@]}"
fi

# The Debian mirror apt already uses here: the first one named for bookworm.
mirror=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list | grep -oE 'https?://[^ ]*/debian/?( |$)' | head -n 1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}

root=$(mktemp -d /var/tmp/scrivora-root.XXXXXX)
# The root directory of a machine: every user may pass through it (mktemp makes it 0700).
chmod 0755 "$root"
session=scrivora-root-$$

# Ends whatever still runs with its root inside ours, then checks that nothing is mounted
# there before anything is removed: a removal through a mount of /dev would reach the host.
cleanup() {
    local status=$? pid link left=()
    tmux -L "$session" kill-server 2>/dev/null || true
    for pid in /proc/[0-9]*; do
        link=$(readlink "$pid/root" 2>/dev/null) || continue
        if [[ $link == "$root" || $link == "$root"/* ]]; then
            left+=("${pid#/proc/}")
        fi
    done
    if ((${#left[@]})); then
        echo "clean-root: processes left in the root, ended: ${left[*]}" >&2
        kill -KILL "${left[@]}" 2>/dev/null || true
        status=1
    fi
    if grep -qF " $root/" /proc/self/mountinfo; then
        echo "clean-root: mounts left in the root, unmounted:" >&2
        grep -F " $root/" /proc/self/mountinfo | awk '{print "  " $5}' >&2
        grep -F " $root/" /proc/self/mountinfo | awk '{print $5}' | sort -r |
            xargs -r -n 1 umount -l
        status=1
    fi
    if ((keep)); then
        echo "clean-root: the root is kept in $root"
    elif ! grep -qF " $root/" /proc/self/mountinfo; then
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "clean-root: making a minimal bookworm in $root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; rm -f "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# As in any chroot, installing a package starts no service; the tests start what they need.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
git clone --quiet --no-hardlinks "$here" "$root/src/scrivora"
phase_done "root made ($(git -C "$here" rev-parse --short HEAD) cloned in)"

# The first command in a real terminal of the default size: done when the form shows, then
# Esc at the first question ends the program.
remaining=$((limit - (SECONDS - started)))
tmux -L "$session" -f /dev/null new-session -d -x 80 -y 24 \
    "timeout --foreground -k 10 $remaining $here/scripts/clean-root.sh --inside $root net scripts/run.sh \
        2>$root/run.log; echo \$? >$root/run.status"
shown=0
while ((SECONDS - started < limit)); do
    if tmux -L "$session" capture-pane -p 2>/dev/null | grep -q 'Files to Search/Replace'; then
        shown=1
        break
    fi
    [[ -e $root/run.status ]] && break
    sleep 1
done
if ((shown == 0)); then
    echo "clean-root: scripts/run.sh did not show the form; its output:" >&2
    tail -n 40 "$root/run.log" >&2
    exit 1
fi
phase_done "scripts/run.sh: packages installed, built, form shown"
tmux -L "$session" send-keys Escape
for _ in $(seq 100); do
    [[ -e $root/run.status ]] && break
    sleep 0.1
done
if [[ $(cat "$root/run.status" 2>/dev/null) != 0 ]]; then
    echo "clean-root: the program did not end at Esc with status 0" >&2
    tail -n 20 "$root/run.log" >&2
    exit 1
fi
tmux -L "$session" kill-server 2>/dev/null || true

# The second command, without a network: setup.sh finds everything installed already.
remaining=$((limit - (SECONDS - started)))
status=0
if [[ -n $cores ]]; then
    timeout -k 30 "$remaining" taskset -c "0-$((cores - 1))" \
        "$here/scripts/clean-root.sh" --inside "$root" nonet scripts/test.sh || status=$?
else
    timeout -k 30 "$remaining" "$here/scripts/clean-root.sh" --inside "$root" nonet scripts/test.sh ||
        status=$?
fi
phase_done "scripts/test.sh${cores:+ on $cores cores} (status $status)"
exit "$status"
