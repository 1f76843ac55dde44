"""Kills at known stages of a replacement run long enough for several commit batches.

The crash sweep kills a run of a few files at every call; its files fit in one batch. This
run has 150 files, so its commits go in three batches of at most 64, and one file with a second
hard link in the middle ends a batch early and is written in place. The binary is killed
(strace's fault injection) at the k-th call of the calls that make a batch durable: the copies
into backups, the flushes of the file system, the links of the temporaries and the renames,
with k at each batch's first and last call and either side of the hard-linked file. After
each kill every file holds its old or its new text, every backup holds the old text and every
new file has one; a next run then ends well, rewrites the rest and leaves nothing of its own.

With --tree the files lie in a two-level tree (five directories of three each, none at the
top) and the run is one over "**/*.bas": the batches then span directories, each of which
the run holds and recovers on its own.

    batches.py BINARY [--backups y|n] [--jobs N] [--tree]
"""
import argparse
import concurrent.futures
import itertools
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402

COUNT = 150
LINKED = 50  # f050.bas has a second name, h050.lnk
# The replacement leaves nothing for a next run to find in a file it made new.
OLD = b"10 foo\r\n20 PRINT foo\r\n"
NEW = b"10 bar\r\n20 PRINT bar\r\n"
CALLS = ("copy_file_range", "syncfs", "linkat", "rename")
RUNS = itertools.count()
TREE = False  # set by --tree


def answers(backups):
    files = b"**/*.bas" if TREE else b"*.bas"
    return files + b"\rfoo\ry\rbar\rreport.txt\r" + backups.encode() + b"\r"


def place(k):
    """The directory of file k: "" in one directory, "dA/sB/" in a tree."""
    return f"d{k % 5}/s{k % 3}/" if TREE else ""


def names():
    return [f"{place(k)}f{k:03d}.bas" for k in range(1, COUNT + 1)]


def linked_name():
    return f"{place(LINKED)}h{LINKED:03d}.lnk"


def fresh(base):
    directory = os.path.join(base, f"{next(RUNS):06d}")
    os.makedirs(directory)
    for name in names():
        os.makedirs(os.path.dirname(os.path.join(directory, name)), exist_ok=True)
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(OLD)
    os.link(os.path.join(directory, names()[LINKED - 1]), os.path.join(directory, linked_name()))
    return directory


def calls_made(binary, base, backups):
    """How many of each call in CALLS an undisturbed run makes."""
    directory = fresh(base)
    log = os.path.join(base, "whole.log")
    status, error = sweep.run_program(sweep.strace_argv(log, ("-e", "trace=" + ",".join(CALLS)))
                                      + [binary], directory, answers(backups))
    assert status == 0, f"the undisturbed run ended with {status}: {error!r}"
    counts = dict.fromkeys(CALLS, 0)
    with open(log, encoding="latin-1") as handle:
        for line in handle:
            call = line.split(" ", 1)[-1].lstrip().split("(", 1)[0]
            if call in counts and "resumed>" not in line:
                counts[call] += 1
    return counts


def stages(counts):
    """(call, k) for the first and last calls of each batch and the calls around the linked
    file: k in a small table spread over the run, kept within what the run makes."""
    points = []
    for call, total in counts.items():
        wanted = {1, 2, LINKED - 1, LINKED, LINKED + 1, 64, 65, 128, 129, total // 2, total}
        points += [(call, k) for k in sorted(wanted) if 1 <= k <= total]
    return points


def check(directory, backups, finished):
    faults = []
    for name in names():
        text = sweep.read(os.path.join(directory, name))
        if text not in ((NEW,) if finished else (OLD, NEW)):
            faults.append(f"{name} holds {text!r}")
        backup = os.path.join(directory, name + ".BAK")
        has_backup = os.path.exists(backup)
        if has_backup and sweep.read(backup) != OLD:
            faults.append(f"{name}.BAK holds {sweep.read(backup)!r}")
        if backups == "y" and text == NEW and not has_backup:
            faults.append(f"{name} holds its new text without its backup")
    linked = os.path.join(directory, linked_name())
    if not os.path.samefile(linked, os.path.join(directory, names()[LINKED - 1])):
        faults.append("the hard link was broken")
    left = []
    if finished:
        for at, _, files in os.walk(directory):
            left += [os.path.relpath(os.path.join(at, n), directory) for n in files
                     if n.startswith(".scrivora")]
    faults += [f"{n} was left" for n in left]
    return faults


def one_stage(binary, base, backups, call, k):
    directory = fresh(base)
    log = os.path.join(directory + ".log")
    status, error = sweep.run_program(
        sweep.strace_argv(log, ("-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={k}"))
        + [binary], directory, answers(backups))
    faults = [] if status == -9 else [f"not killed (status {status}, {error!r})"]
    faults += check(directory, backups, finished=False)
    status, error = sweep.run_program([binary], directory, answers(backups))
    if status != 0:
        faults.append(f"the next run ended with {status}: {error!r}")
    faults += check(directory, backups, finished=True)
    shutil.rmtree(directory)
    return [f"killed at {call} #{k}: {fault}" for fault in faults]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--backups", choices="yn", default="y")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--tree", action="store_true", help="the files in a two-level tree")
    options = parser.parse_args()
    global TREE
    TREE = options.tree
    options.binary = os.path.abspath(options.binary)
    base = tempfile.mkdtemp(prefix="scrivora-batches-")
    try:
        counts = calls_made(options.binary, base, options.backups)
        points = stages(counts)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = list(pool.map(lambda p: one_stage(options.binary, base, options.backups, *p), points))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    faults = [fault for result in results for fault in result]
    print(f"batches{' over a tree' if TREE else ''}: {len(points)} kills at known stages ({counts}), backups {options.backups}; "
          f"{len(faults)} faults")
    for fault in faults[:40]:
        print("  " + fault)
    return 1 if faults or not points else 0


if __name__ == "__main__":
    sys.exit(main())
