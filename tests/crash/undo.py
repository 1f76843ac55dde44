"""Crash tests of scrivora --undo.

kills: a replacement run with backups is killed at each stage the kill test (batches.py) knows,
then --undo is run in its directory: every file must hold its text from before the run again,
no backup of that run may be left, the hard link must hold, and a second --undo must find
nothing to undo.

sweep: a replacement run with backups over the crash sweep's table (sweep.py), then --undo
traced once with strace; then for every system call of that undo (each call and its n-th
occurrence) a fresh copy is undone again with SIGKILL, then EIO, injected at that call. After
each, every file holds its old or its new text (a hard-linked file written in place may be a
mix while its kept copy holds the old text), modes, attributes and links kept, and every
backup still holds the old text; an error ends the undo with status 1 and one line. A next
--undo must then end with status 0 and leave every file its old text, no backup of the run
and nothing of its own.

    undo.py BINARY [--jobs N] [--tree] [--only kills|sweep]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batches  # noqa: E402
import strace_log  # noqa: E402
import sweep  # noqa: E402

# Calls a fault at which says nothing about the undo: its end; and the memory and thread calls,
# whose failure is the allocator's (std::bad_alloc) or the runtime's, not a file's: those are
# killed at, not failed.
NOT_POINTS = {"exit_group", "exit"}
MEMORY = {"mmap", "munmap", "mremap", "brk", "madvise", "futex"}


def undo(argv, directory):
    """Runs argv (ending in the binary) with --undo in directory; (status, out, err)."""
    done = subprocess.run(argv + ["--undo"], cwd=directory, stdin=subprocess.DEVNULL,
                          capture_output=True, env=sweep.program_environment(), timeout=60)
    lines = done.stderr.decode("latin-1").splitlines(keepends=True)
    error = "".join(line for line in lines if not line.startswith("strace: Requested path"))
    return done.returncode, done.stdout.decode("latin-1"), error


def strays(directory):
    return [name for name in sweep.names_of(directory)
            if os.path.basename(name).startswith(".scrivora") or name.upper().endswith(".BAK")]


# --- kills at the known stages of a run, then --undo -------------------------------------

def kills_check(directory):
    faults = []
    for name in batches.names():
        text = sweep.read(os.path.join(directory, name))
        if text != batches.OLD:
            faults.append(f"{name} holds {text!r}")
    linked = os.path.join(directory, batches.linked_name())
    if not os.path.samefile(linked, os.path.join(directory, batches.names()[batches.LINKED - 1])):
        faults.append("the hard link was broken")
    faults += [f"{name} was left" for name in strays(directory)]
    return faults


def one_kill(binary, base, call, k):
    directory = batches.fresh(base)
    log = directory + ".log"
    status, error = sweep.run_program(
        sweep.strace_argv(log, ("-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={k}"))
        + [binary], directory, batches.answers("y"))
    faults = [] if status == -9 else [f"not killed (status {status}, {error!r})"]
    status, out, error = undo([binary], directory)
    if status != 0 or error:
        faults.append(f"--undo ended with {status}: {out!r} {error!r}")
    faults += kills_check(directory)
    status, out, error = undo([binary], directory)
    if (status, out) != (0, "nothing to undo here\n"):
        faults.append(f"the second --undo ended with {status}: {out!r} {error!r}")
    if not faults:
        shutil.rmtree(directory)
        os.remove(log)
    return [f"killed at {call} #{k}: {fault} [directory {directory}]" for fault in faults]


def kills(binary, base, jobs):
    counts = batches.calls_made(binary, base, "y")
    points = batches.stages(counts)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda p: one_kill(binary, base, *p), points))
    faults = [fault for result in results for fault in result]
    print(f"undo after kills{' over a tree' if batches.TREE else ''}: {len(points)} kills at "
          f"known stages ({counts}); {len(faults)} faults")
    return points, faults


# --- a fault at every call of a traced --undo ---------------------------------------------

def replaced(base):
    """A fresh copy of the sweep's table after a replacement run with backups."""
    directory = sweep.run_directory(base, "undo")
    status, error = sweep.run_program([BINARY], directory, sweep.answers("y"))
    assert status == 0, f"the replacement run ended with {status}: {error!r} in {directory}"
    assert not sweep.check_files(directory, "y", finished=True), directory
    return directory


def undone_faults(directory):
    """What is wrong after an undo that finished: every file its old text, no backup, nothing
    of the program's own left, modes, attributes and links as they were."""
    faults = [f for f in sweep.check_files(directory, "y", finished=False)
              if not f.endswith(" is missing")]
    for name, (old, _, _) in sweep.FILES.items():
        text = sweep.read(os.path.join(directory, name))
        if text != old:
            faults.append(f"{name} holds {text!r}, not its old text")
    faults += [f"{name} was left" for name in strays(directory)]
    return faults


def one_fault(base, name, occurrence, fault):
    where = f"{fault} at {name} #{occurrence}"
    directory = replaced(base)
    log = os.path.join(os.path.dirname(directory), "undo.log")
    inject = f"inject={name}:" + ("signal=KILL" if fault == "KILL" else f"error={fault}") + f":when={occurrence}"
    status, out, error = undo(sweep.strace_argv(log, ("-e", f"trace={name}", "-e", inject)) + [BINARY],
                              directory)
    calls = [c for c in strace_log.parse(open(log, encoding="latin-1").read()) if c.name == name]
    faults = []
    if fault == "KILL":
        if status != -9:
            faults.append(f"not killed (status {status}, {out!r} {error!r})")
    elif not any(c.injected for c in calls):
        faults.append(f"the error never landed (status {status})")
    elif status == 0:
        # An error passed over: the undo must still have done all of it.
        faults += [f"the error was passed over, and then {f}" for f in undone_faults(directory)]
    elif status != 1 or len(error.splitlines()) != 1 or not error.startswith("scrivora: "):
        faults.append(f"the error ended it with {status} and {error!r}")
    faults += sweep.check_files(directory, "y", finished=False)
    status, out, error = undo([BINARY], directory)
    if status != 0:
        faults.append(f"the next --undo ended with {status}: {out!r} {error!r}")
    faults += [f"after the next --undo: {f}" for f in undone_faults(directory)]
    if faults:
        return [f"{where}: {f} [directory {directory}]" for f in faults]
    shutil.rmtree(os.path.dirname(directory))
    return []


def undo_sweep(base, jobs):
    reference = replaced(base)
    log = os.path.join(os.path.dirname(reference), "undo.log")
    status, out, error = undo(sweep.strace_argv(log) + [BINARY], reference)
    failures = []
    expected_lines = len([n for n in sweep.BACKUP]) + 1
    if status != 0 or len(out.splitlines()) != expected_lines:
        failures.append(f"the traced --undo ended with {status}: {out!r} {error!r}")
    failures += [f"the traced --undo: {f}" for f in undone_faults(reference)]
    calls = strace_log.parse(open(log, encoding="latin-1").read())
    pid = calls[0].pid if calls else None
    # The undo's own calls begin with its first look at the state directory; before that the
    # program is loaded and started, as every program is.
    state = os.environ["XDG_STATE_HOME"]
    first = next((c.index for c in calls if any(a.path and a.path.startswith(state) for a in c.args)),
                 len(calls))
    own = [c for c in calls[first:] if c.pid == pid and c.name not in NOT_POINTS]
    points = [(c.name, c.occurrence) for c in own]
    # Every call is killed at; failed are the calls on the program's own files (in the run's
    # directory, the state directory, standard output), not the runtime's (a sanitizer's
    # probes of memory through a pipe, say).
    def on_own_files(call):
        paths = [a.path for a in call.args if a.path] + [call.result_path or ""]
        return (any(p == reference or p.startswith(reference + "/") or p.startswith(state)
                    for p in paths)
                or any(a.fd in (1, 2) for a in call.args[:1]))
    failed = [(c.name, c.occurrence) for c in own if c.name not in MEMORY and on_own_files(c)]
    jobs_list = [(name, k, "KILL") for name, k in points] + [(name, k, "EIO") for name, k in failed]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for found in pool.map(lambda job: one_fault(base, *job), jobs_list):
            failures += found
    print(f"undo sweep{' over a tree' if sweep.TREE else ''}: {len(points)} calls of a traced "
          f"--undo killed at, {len(jobs_list) - len(points)} failed with EIO; {len(failures)} faults")
    return points, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--tree", action="store_true", help="the files in a tree")
    parser.add_argument("--only", choices=("kills", "sweep"))
    parser.add_argument("--all", action="store_true", help="print every fault, not the first 20")
    options = parser.parse_args()
    global BINARY
    BINARY = os.path.abspath(options.binary)
    if shutil.which("strace") is None:
        print("strace is not installed (scripts/setup.sh installs it)")
        return 1
    if options.tree:
        batches.TREE = True
        sweep.into_tree()
    base = os.path.realpath(tempfile.mkdtemp(prefix="scrivora-undo-"))
    # The journals of every run here, apart from the user's.
    os.environ["XDG_STATE_HOME"] = os.path.join(base, "state")
    failures, counted = [], 0
    if options.only in (None, "kills"):
        points, found = kills(BINARY, base, options.jobs)
        failures += found
        counted += len(points)
    if options.only in (None, "sweep"):
        points, found = undo_sweep(base, options.jobs)
        failures += found
        counted += len(points)
    for failure in failures if options.all else failures[:20]:
        print("  " + failure)
    if failures:
        print(f"{len(failures)} faults (runs kept under {base})")
        return 1
    shutil.rmtree(base, ignore_errors=True)
    return 0 if counted else 1


if __name__ == "__main__":
    sys.exit(main())
