"""Kept copies after a kill, with the real binary: what the next run makes of them.

A hard-linked file (big.c, also named big2.c) is written in place after its old text is kept
beside it. The binary is killed (strace's fault injection) half way through that write, or
after it, before the kept copy is removed; then:

- with no change since, the next run gives it its old text back and rewrites it: it ends
  well, the file holds its new text and nothing of the program's is left;
- after the user's edit, the next run touches neither the file nor its kept copy (nor, with
  backups, the backup), names the file and where its old text is, and ends with status 1;
- after a kill once the write was done, the next run leaves the new text;
- files that only look like the program's own are never touched.

Then the sweep of recovery itself: the run that finds a kept copy is traced, and at every
call of it that changes something in the directory it is killed, or the call fails (ENOSPC,
EIO); after each every file is its old or new text (big.c may still be the killed write's
mix while its kept copy is there), and a next run finishes the work.

    recovery.py BINARY [--backups y|n] [--jobs N]
"""
import argparse
import concurrent.futures
import itertools
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import strace_log  # noqa: E402
import sweep  # noqa: E402

OLD = b"".join(b"line %05d foo here\n" % k for k in range(1200))  # about 23 KB: a few 4 KiB blocks
NEW = OLD.replace(b"foo", b"bar")
OTHER_OLD, OTHER_NEW = b"a foo\n", b"a bar\n"
LOOK_ALIKES = {".notes.txt.scrivora-kept": b"the user's kept notes\n",
               ".scrivora-config": b"the user's settings\n",
               ".scrivora-copy-ABC123": b"the user's copy\n",
               "notes.txt": b"the user's notes foo\n"}
KEPT = ".big.c.scrivora-kept"
RUNS = itertools.count()


def answers(backups):
    return b"*.c\rfoo\ry\rbar\rreport.txt\r" + backups.encode() + b"\r"


def allowed(backups):
    names = {"big.c", "big2.c", "other.c", "report.txt"} | set(LOOK_ALIKES)
    if backups == "y":
        names |= {"big.c.BAK", "other.c.BAK"}
    return names


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def fresh(base):
    directory = os.path.join(base, f"{next(RUNS):08d}", "work")
    os.makedirs(directory)
    for name, text in [("big.c", OLD), ("other.c", OTHER_OLD)] + list(LOOK_ALIKES.items()):
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(text)
    os.link(os.path.join(directory, "big.c"), os.path.join(directory, "big2.c"))
    return directory


def killed(binary, base, backups, call, path, when=1):
    """A fresh directory whose run was killed at the first call of that name (on path, or
    the run's first of that name when path is None)."""
    directory = fresh(base)
    log = os.path.join(os.path.dirname(directory), "kill.log")
    only = ("-P", os.path.join(directory, path)) if path is not None else ()
    status, error = sweep.run_program(
        sweep.strace_argv(log, only + ("-e", f"trace={call}",
                                       "-e", f"inject={call}:signal=KILL:when={when}")) + [binary],
        directory, answers(backups))
    assert status == -9, f"the run was not killed at {call} on {path}: {status} {error!r}"
    return directory


def killed_half_way(binary, base, backups):
    """Killed half way through the write in place of big.c: at the copy of its second half,
    which with backups follows the two calls that copy the file to its backup."""
    return killed(binary, base, backups, "copy_file_range", "big.c", 3 if backups == "y" else 1)


def mixed(text):
    """True when text is the new text up to some point followed by the old."""
    if len(text) != len(OLD):
        return False
    k = 0
    while k < len(text) and text[k] == NEW[k]:
        k += 1
    return text[k:] == OLD[k:]


def scenarios(binary, base, backups):
    faults = []
    # Killed half way through the write in place: the next run restores and rewrites.
    directory = killed_half_way(binary, base, backups)
    text = read(os.path.join(directory, "big.c"))
    if not mixed(text) or text in (OLD, NEW) or not os.path.exists(os.path.join(directory, KEPT)):
        faults.append("the kill half way did not leave a mixed big.c and its kept copy")
    status, error = sweep.run_program([binary], directory, answers(backups))
    if status != 0 or error:
        faults.append(f"after a kill half way the next run ended with {status}: {error!r}")
    if read(os.path.join(directory, "big.c")) != NEW or not os.path.samefile(
            os.path.join(directory, "big.c"), os.path.join(directory, "big2.c")):
        faults.append("after a kill half way the next run did not leave big.c its new text")
    stray = sorted(set(os.listdir(directory)) - allowed(backups))
    if stray:
        faults.append(f"after a kill half way the next run left {stray}")

    # The same, then the user's edit: nothing is touched, the file is named, status 1.
    directory = killed_half_way(binary, base, backups)
    with open(os.path.join(directory, "big.c"), "ab") as handle:
        handle.write(b"my edit\n")
    edited = read(os.path.join(directory, "big.c"))
    kept = read(os.path.join(directory, KEPT))
    backup = read(os.path.join(directory, "big.c.BAK")) if backups == "y" else None
    status, error = sweep.run_program([binary], directory, answers(backups))
    offset = len(kept) - len(OLD)
    wanted = (f"scrivora: big.c changed after an interrupted rewrite; its old text is in {KEPT}, "
              f"after its first {offset} bytes\n")
    if status != 1 or error != wanted:
        faults.append(f"after an edit the next run ended with {status}: {error!r}, not {wanted!r}")
    if read(os.path.join(directory, "big.c")) != edited:
        faults.append("the user's edit was lost")
    if read(os.path.join(directory, KEPT)) != kept or kept[offset:] != OLD:
        faults.append("the kept copy was changed, or does not hold the old text")
    if backups == "y" and read(os.path.join(directory, "big.c.BAK")) != backup:
        faults.append("the backup was overwritten")
    if read(os.path.join(directory, "other.c")) != OTHER_NEW:
        faults.append("other.c was not rewritten beside the file that was left alone")

    # Killed once the write in place was done, before the kept copy went (the run's first
    # removal of a name): the new text stays.
    directory = killed(binary, base, backups, "unlinkat", None)
    if read(os.path.join(directory, "big.c")) != NEW or not os.path.exists(os.path.join(directory, KEPT)):
        faults.append("the kill at the kept copy's removal did not leave the new text and the kept copy")
    status, error = sweep.run_program([binary], directory, answers(backups))
    if status != 0 or read(os.path.join(directory, "big.c")) != NEW or \
            os.path.exists(os.path.join(directory, KEPT)):
        faults.append(f"after a kill at the kept copy's removal: status {status} {error!r}, "
                      f"big.c new: {read(os.path.join(directory, 'big.c')) == NEW}")
    for name, text in LOOK_ALIKES.items():
        if read(os.path.join(directory, name)) != text:
            faults.append(f"{name}, the user's, was changed")
    return faults


def check_after_fault(directory, backups):
    faults = []
    big = read(os.path.join(directory, "big.c"))
    if big not in (OLD, NEW) and not (mixed(big) and os.path.exists(os.path.join(directory, KEPT))):
        faults.append("big.c is neither old nor new text, nor a mix with its kept copy")
    if not os.path.samefile(os.path.join(directory, "big.c"), os.path.join(directory, "big2.c")):
        faults.append("big2.c is no longer a name of big.c")
    if read(os.path.join(directory, "other.c")) not in (OTHER_OLD, OTHER_NEW):
        faults.append("other.c is neither old nor new text")
    for name, text in LOOK_ALIKES.items():
        if name != "notes.txt" and read(os.path.join(directory, name)) != text:
            faults.append(f"{name}, the user's, was changed")
    if backups == "y" and os.path.exists(os.path.join(directory, "big.c.BAK")) and \
            read(os.path.join(directory, "big.c.BAK")) != OLD:
        faults.append("big.c.BAK is not the old text")
    return faults


def one_point(binary, base, backups, point, fault):
    name, occurrence, expected_shape, k, use, only = point
    where = f"{fault} at {name} #{occurrence} ({expected_shape}, #{k} of that shape)"
    for attempt in range(sweep.ATTEMPTS):
        directory = killed_half_way(binary, base, backups)
        log = os.path.join(os.path.dirname(directory), "trace.log")
        inject = f"inject={name}:" + ("signal=KILL" if fault == "KILL" else f"error={fault}") + \
            f":when={occurrence}"
        filter_path = ("-P", only.replace(REFERENCE, directory)) if only is not None else ()
        status, error = sweep.run_program(
            sweep.strace_argv(log, filter_path + ("-e", f"trace={name}", "-e", inject)) + [binary],
            directory, answers(backups))
        calls = [c for c in strace_log.parse(open(log, encoding="latin-1").read()) if c.name == name]
        pid = calls[0].pid if calls else None
        same = [c for c in calls if c.pid == pid and sweep.shape(c, directory) == expected_shape]
        before = [c for c in same if c.occurrence < occurrence]
        hit = [c for c in same if c.occurrence == occurrence]
        faults = check_after_fault(directory, backups)
        if hit and len(before) == k - 1 and (hit[0].injected or fault == "KILL"):
            break
        if faults:
            return [f"{where}: (a fault at another call) {f}" for f in faults]
        occurrence = before[k - 1].occurrence if len(before) >= k else occurrence + 1
        shutil.rmtree(os.path.dirname(directory))
    else:
        return [f"{where}: the fault never landed on that call"]
    if fault == "KILL" and status != -9:
        faults.append(f"the program was not killed (status {status}, {error!r})")
    if fault != "KILL" and not (use == "read" and status == 0 and not error):
        lines = error.splitlines()
        if status != 1 or len(lines) != 1 or not lines[0].startswith("scrivora: "):
            faults.append(f"the error did not end the run with one line and status 1: {status} {error!r}")
    status, error = sweep.run_program([binary], directory, answers(backups))
    if status != 0 or read(os.path.join(directory, "big.c")) != NEW or \
            read(os.path.join(directory, "other.c")) != OTHER_NEW:
        faults.append(f"the next run did not finish the work: {status} {error!r}")
    stray = sorted(set(os.listdir(directory)) - allowed(backups))
    if stray:
        faults.append(f"left after the next run: {stray}")
    if faults:
        return [f"{where}: {f} [directory {directory}]" for f in faults]
    shutil.rmtree(os.path.dirname(directory))
    return []


REFERENCE = ""


def main():
    global REFERENCE
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--backups", choices="yn", default="n")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    if shutil.which("strace") is None:
        print("strace is not installed (scripts/setup.sh installs it)")
        return 1
    base = os.path.realpath(tempfile.mkdtemp(prefix="scrivora-recovery-"))
    failures = scenarios(binary, base, options.backups)

    # The run that finds the kept copy, traced: its calls are the sweep's points.
    REFERENCE = killed_half_way(binary, base, options.backups)
    log = os.path.join(os.path.dirname(REFERENCE), "trace.log")
    status, error = sweep.run_program(sweep.strace_argv(log) + [binary], REFERENCE,
                                      answers(options.backups))
    if status != 0 or read(os.path.join(REFERENCE, "big.c")) != NEW:
        failures.append(f"the traced recovering run ended with {status}: {error!r}")
    points = sweep.points_of(strace_log.parse(open(log, encoding="latin-1").read()), REFERENCE)
    jobs = [(point, fault) for point in points for fault in ("KILL", "ENOSPC", "EIO")]
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for found in pool.map(lambda job: one_point(binary, base, options.backups, *job), jobs):
            failures += found
    print(f"backups {options.backups}: 4 kill scenarios; recovery swept at {len(points)} calls, "
          f"{len(jobs)} faults")
    if failures:
        print(f"{len(failures)} faults; the first ones:")
        for failure in failures[:10]:
            print("  " + failure)
        print(f"(runs kept under {base})")
        return 1
    shutil.rmtree(base)
    return 0


if __name__ == "__main__":
    sys.exit(main())
