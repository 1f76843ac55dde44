#!/usr/bin/env bash
# Makes the CUPS queue "scrivora-test" that the tests print on: a raw queue whose device is
# the file /var/tmp/scrivora-printer/out, readable by everyone, to which every job is
# appended byte for byte (and its job number to out.jobs, one line per job), and the queue
# "scrivora-refusing" that takes no job at all. Safe to run again: it starts the scheduler when it is not running
# and leaves what is already right alone. Runs as root directly, otherwise through sudo.
#
# CUPS's own file: devices take no raw jobs (they need a filter in between), so the queue's
# device is a small backend of ours, installed here, that appends the job to the file; so
# the scheduler's FileDevice setting is not needed.
set -euo pipefail

queue=scrivora-test
spool=/var/tmp/scrivora-printer
out=$spool/out
backend=/usr/lib/cups/backend/scrivora-file
uri=scrivora-file:$out

if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- "$0" "$@"
fi

scheduler_running() {
    lpstat -r 2>/dev/null | grep -q 'is running'
}

# The backend writes the files as the scheduler's user, lp; the tests read them.
install -d -m 0755 "$spool"
for file in "$out" "$out.jobs"; do
    if [[ ! -e $file ]]; then
        install -m 0644 /dev/null "$file"
    fi
    chown lp:lp "$file" 2>/dev/null || chown lp "$file" 2>/dev/null || chmod 0666 "$file"
done

if ! scheduler_running; then
    if command -v systemctl >/dev/null && systemctl start cups 2>/dev/null; then
        :
    else
        /usr/sbin/cupsd
    fi
    for _ in $(seq 100); do scheduler_running && break; sleep 0.1; done
    scheduler_running || { echo "printer-queue.sh: the CUPS scheduler does not start" >&2; exit 1; }
fi

# The backend runs as lp, not as root, because its mode is not 0700.
backend_text='#!/bin/sh
# CUPS backend for the Scrivora tests: appends each job, byte for byte, to the file its
# device URI names (scrivora-file:/path).
if [ $# -eq 0 ]; then
    echo "direct scrivora-file \"Unknown\" \"Scrivora test file\""
    exit 0
fi
path=${DEVICE_URI#scrivora-file:}
if [ $# -ge 6 ]; then
    cat -- "$6" >>"$path" || exit 1
else
    cat >>"$path" || exit 1
fi
echo "$1" >>"$path.jobs" || exit 1
exit 0'
if [[ ! -x $backend ]] || [[ $(cat "$backend") != "$backend_text" ]]; then
    printf '%s\n' "$backend_text" >"$backend"
    chmod 0755 "$backend"
fi

# A raw queue (no model): the bytes reach the file exactly as they were sent.
if ! lpstat -v "$queue" 2>/dev/null | grep -q "$uri\$"; then
    lpadmin -p "$queue" -v "$uri" -E -o printer-is-shared=false
fi
cupsenable "$queue"
cupsaccept "$queue"
lpstat -p "$queue" >/dev/null

# A second queue on the same device that refuses every job, for the printer error tests.
refusing=scrivora-refusing
refusal="Scrivora test queue: refuses every job"
if ! lpstat -v "$refusing" 2>/dev/null | grep -q "$uri\$"; then
    lpadmin -p "$refusing" -v "$uri" -E -o printer-is-shared=false
fi
cupsreject -r "$refusal" "$refusing"
echo "printer-queue.sh: queue $queue prints into $out; queue $refusing refuses every job"
