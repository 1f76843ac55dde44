"""Crash sweep of one replacement run over a small table of files.

The run is traced once with strace. Then, for every call of the trace that changes a file
under the run's directory (each system call and its n-th occurrence), the same run is made
again with strace's fault injection: SIGKILL at that call, then ENOSPC, then EIO. After each
the files are checked (old or new text, backups, modes, extended attributes, links; an error
ends the program with status 1 and one line naming the file), and a next run in the same
directory must end well and leave no temporary file. Finally the traced run is replayed by
the power-loss model (powerloss.py).

    sweep.py BINARY [--backups y|n] [--jobs N] [--tree]

With --tree part of the table lies in a subdirectory and the run is one over "**/*.bas", so
that the walk holds, recovers, rewrites and backs up in two directories.

The program reads its answers as typed ahead into a pseudo-terminal before it starts, so
every run makes nearly the same calls in the same order. Not quite: the program's listing
cache reads a directory again when the directory changed within the clock's tick, so a few
directory opens come and go between runs. A point is therefore known by its call's shape (the
name, the flags of an open, the paths with made-up names masked) and by which occurrence of
that shape it is; an open of a file by its own name is counted among the opens of that path
only (strace -P), which the cache's directory reads never are. When the fault lands on
another call, the run is made again with the call number where that shape's occurrence
really came, until it lands. A point it never lands on is a failure, so every point is
checked.

Directory opens of the run's directory are points too. One whose descriptor is flushed must
fail loudly like any other flush; one that is read (a listing) may pass over its error only if
the run still ends well with every file rewritten: an error the run does not depend on, such
as the clean-up of stale temporaries. A listing the run depends on, passed over, leaves files
unrewritten and fails.
"""
import argparse
import collections
import concurrent.futures
import itertools
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import powerloss  # noqa: E402
import strace_log  # noqa: E402

# name: (old text, new text, mode); the search is "count" with exact case, the replacement
# "count2", so every later run rewrites every file again.
FILES = {
    "main.bas": (b"10 count\r\n20 PRINT count\r\n", b"10 count2\r\n20 PRINT count2\r\n", 0o644),
    "lf.bas": (b"count a\ncount b", b"count2 a\ncount2 b", 0o600),  # LF, no final line end
    "target.txt": (b"1 count\r\n", b"1 count\r\n", 0o644),  # link.bas to it is passed over
    "twin.bas": (b"5 count\r\n", b"5 count2\r\n", 0o644),  # second hard link: twin.lnk
    "run.bas": (b"#count\r\n", b"#count2\r\n", 0o755),
    "attr.bas": (b"7 count\r\n", b"7 count2\r\n", 0o644),  # with an extended attribute
}
LINKS = {"link.bas": "target.txt"}
HARD_LINKS = {"twin.lnk": "twin.bas"}
XATTRS = {"attr.bas": {"user.scrivora": b"kept"}}
# Each rewritten file's backup: its whole name and .BAK. target.txt, only reached through a
# link, is not rewritten. No other name is made: the new text goes through a temporary that
# has no name.
BACKUP = {"main.bas": "main.bas.BAK", "lf.bas": "lf.bas.BAK", "twin.bas": "twin.bas.BAK",
          "run.bas": "run.bas.BAK", "attr.bas": "attr.bas.BAK"}

CHANGING = {"open", "openat", "creat", "write", "writev", "pwrite64", "pwritev", "pwritev2",
            "fsync", "fdatasync", "syncfs", "sync", "sync_file_range", "rename", "renameat",
            "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat", "mkdir",
            "mkdirat", "rmdir", "fchmod", "fchmodat", "chmod", "fchown", "fchownat", "chown",
            "lchown", "fsetxattr", "setxattr", "lsetxattr", "fremovexattr", "copy_file_range",
            "sendfile", "ftruncate", "truncate", "fallocate"}
DATA_CALLS = {"write", "writev", "pwrite64", "pwritev", "pwritev2", "fsetxattr", "setxattr", "lsetxattr"}
WRITING_OPEN = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE")


RETRIED = []  # the points whose fault first hit another call (list.append is atomic)
NEIGHBOURS = []  # the directory reads whose fault was placed on another read of that directory
ATTEMPTS = 80  # runs per point and fault before a point counts as not placed
RUN_NUMBERS = itertools.count()  # next() is atomic: the runs' threads share it


TREE = False  # set by --tree: the run is one over "**/*.bas" of a two-level tree
# In a tree these lie in a subdirectory, the rest at the top.
BELOW = "sub/"
MOVED = ("lf.bas", "twin.bas", "twin.lnk", "attr.bas")


def into_tree():
    """Moves part of the table into the subdirectory: the walk then holds, recovers, rewrites
    and backs up in two directories."""
    global FILES, HARD_LINKS, XATTRS, BACKUP, TREE
    placed = {name: (BELOW + name if name in MOVED else name) for name in
              list(FILES) + list(HARD_LINKS) + list(LINKS) + list(LINKS.values())}
    FILES = {placed[name]: value for name, value in FILES.items()}
    HARD_LINKS = {placed[name]: placed[target] for name, target in HARD_LINKS.items()}
    XATTRS = {placed[name]: value for name, value in XATTRS.items()}
    BACKUP = {placed[name]: placed[name] + ".BAK" for name in BACKUP}
    TREE = True


def answers(backups):
    files = b"**/*.bas" if TREE else b"*.bas"
    return files + b"\rcount\ry\rcount2\rreport.txt\r" + backups.encode() + b"\r"


def make_fixture(directory):
    for name, (old, _, mode) in FILES.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(old)
        os.chmod(path, mode)
    for name, target in LINKS.items():
        os.symlink(target, os.path.join(directory, name))
    for name, target in HARD_LINKS.items():
        os.link(os.path.join(directory, target), os.path.join(directory, name))
    for name, attrs in XATTRS.items():
        for key, value in attrs.items():
            os.setxattr(os.path.join(directory, name), key, value)


def program_environment():
    """The program's environment; in a sanitizer build the leak checker is off, as it cannot
    work while strace traces the program (ptrace), and would end every traced run."""
    environment = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
    environment["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return environment


def run_program(argv, directory, keys, limit=60):
    """Runs argv in a fresh 80x25 pseudo-terminal with keys already typed; returns (status,
    standard error). A negative status is the signal that ended it."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.write(master, keys)
    error = tempfile.TemporaryFile()
    process = subprocess.Popen(argv, cwd=directory, stdin=slave, stdout=slave, stderr=error,
                               env=program_environment(),
                               start_new_session=True)
    os.close(slave)
    deadline = time.monotonic() + limit
    try:
        while True:
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                os.killpg(process.pid, 9)
                raise RuntimeError(f"{argv} did not end within {limit} s in {directory}")
            try:
                if not os.read(master, 65536):
                    break
            except OSError:
                break  # the terminal's last holder has gone
    finally:
        os.close(master)
    status = process.wait()
    error.seek(0)
    # strace's own note on a -P path it resolved is not the program's.
    lines = error.read().decode("latin-1").splitlines(keepends=True)
    return status, "".join(line for line in lines if not line.startswith("strace: Requested path"))


def names_of(directory):
    """Every name below directory, a subdirectory's as "sub" and its entries as "sub/x"."""
    names = []
    for at, subdirectories, files in os.walk(directory):
        relative = os.path.relpath(at, directory)
        for name in subdirectories + files:
            names.append(name if relative == "." else os.path.join(relative, name))
    return sorted(names)


def allowed_names(backups):
    names = set(FILES) | set(LINKS) | set(HARD_LINKS) | {"report.txt", "orv.cfg"}
    if TREE:
        names.add(BELOW.rstrip("/"))
    if backups == "y":
        names |= set(BACKUP.values())
    return names


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def check_files(directory, backups, finished):
    """The faults in the directory after a run: each file its old or new text (both when the
    run finished: new), backups old, modes, attributes and links kept. [] when all is well."""
    faults = []
    fixture = set(FILES) | set(LINKS) | set(HARD_LINKS)
    for name, (old, new, mode) in FILES.items():
        path = os.path.join(directory, name)
        text = read(path)
        wanted = (new,) if finished else (old, new)
        if text not in wanted:
            kept = [other for other in names_of(directory) if other not in fixture
                    and (backups == "n" or other == BACKUP.get(name, ""))
                    and os.path.isfile(os.path.join(directory, other))
                    and read(os.path.join(directory, other)) == old]
            if not (name in HARD_LINKS.values() and kept and not finished):
                faults.append(f"{name} holds {text!r}")
        status = os.lstat(path)
        if status.st_mode & 0o7777 != mode:
            faults.append(f"{name} has mode {status.st_mode & 0o7777:o}, not {mode:o}")
        for key, value in XATTRS.get(name, {}).items():
            try:
                got = os.getxattr(path, key)
            except OSError:
                got = None
            if got != value:
                faults.append(f"{name} lost its attribute {key} (now {got!r})")
        if name not in BACKUP:
            continue
        backup = os.path.join(directory, BACKUP[name])
        if os.path.exists(backup) and read(backup) != old:
            faults.append(f"{BACKUP[name]} holds {read(backup)!r}, not the old text")
        if os.path.exists(backup) and os.lstat(backup).st_mode & 0o7777 != mode:
            faults.append(f"{BACKUP[name]} has mode {os.lstat(backup).st_mode & 0o7777:o}, not {mode:o}")
    for name, target in LINKS.items():
        if not os.path.islink(os.path.join(directory, name)) or os.readlink(os.path.join(directory, name)) != target:
            faults.append(f"{name} is no longer a link to {target}")
    for name, target in HARD_LINKS.items():
        if not os.path.samefile(os.path.join(directory, name), os.path.join(directory, target)):
            faults.append(f"{name} is no longer a hard link of {target} ({name} holds "
                          f"{read(os.path.join(directory, name))!r})")
    if finished and backups == "y":
        for name in BACKUP:
            if not os.path.exists(os.path.join(directory, BACKUP[name])):
                faults.append(f"{BACKUP[name]} is missing")
    return faults


def error_line_faults(status, error, directory=None):
    """The faults of an error's end: status 1 and one line naming the file (or, for an error
    at a directory, naming that directory: "." or its path)."""
    lines = error.splitlines()
    faults = []
    if status != 1:
        faults.append(f"the error ended the program with status {status}, not 1")
    names = {n.upper() for n in allowed_names("y") | set(FILES)} | {"ORV.CFG", "LINK.BAS"}
    named = len(lines) == 1 and lines[0].startswith("scrivora: ") and any(n in lines[0].upper() for n in names)
    if directory is not None and len(lines) == 1:
        named = named or re.fullmatch(r"scrivora: [^:]+: (\.|" + re.escape(directory) + r")", lines[0]) is not None
    # A failure at the run's journal names the journal's file, in the state directory.
    state = (os.environ.get("XDG_STATE_HOME")
             or os.path.join(os.environ.get("HOME", ""), ".local/state")).rstrip("/")
    if state and len(lines) == 1 and lines[0].startswith("scrivora: "):
        named = named or f"{state}/scrivora/journal-" in lines[0]
    if not named:
        faults.append(f"standard error is not one line naming the file: {error!r}")
    return faults


def open_flags(call):
    if call.name == "creat":
        return "O_CREAT|O_WRONLY|O_TRUNC"
    if call.name in ("open", "openat"):
        return call.args[2 if call.name == "openat" else 1].text
    return None


def shape(call, directory):
    """A call as comparable between runs: its name, an open's flags, and its descriptor and
    path arguments with names the program makes up (temporaries) masked. Descriptor numbers
    are left out: they drift with the listing cache's opens."""
    known = allowed_names("y")
    parts = [call.name]
    if open_flags(call) is not None:
        parts.append(open_flags(call))
    for arg in call.args:
        if arg.path is None or (arg.data is not None and call.name in DATA_CALLS):
            continue
        path = arg.path
        if path == directory or path.startswith(directory + "/"):
            path = "." + path[len(directory):]
        base = os.path.basename(path)
        known_here = base in known or path.lstrip("./") in known or base == BELOW.rstrip("/")
        if not known_here and base not in (".", ""):
            path = os.path.join(os.path.dirname(path), "<made>")
        parts.append(f"fd:{path}" if arg.fd is not None else path)
    return " ".join(parts)


def directory_use(calls, position):
    """What the directory descriptor opened by calls[position] is used for: "flush" when it is
    fsynced, else "read"."""
    opened = calls[position]
    for call in calls[position + 1:]:
        if call.pid != opened.pid or not call.args or call.args[0].fd != opened.result:
            continue
        if call.name in ("fsync", "fdatasync", "syncfs"):
            return "flush"
        if call.name in ("getdents64", "getdents", "close"):
            return "read"
    return "read"


def points_of(calls, directory):
    """The calls to inject at: (name, occurrence, shape, k, use) of every call of the program's
    own process that changes something under directory or opens it, k telling the how-manieth
    call of that shape it is and use what a directory open is for ("read", "flush" or None)."""
    if not calls:
        return []
    pid = calls[0].pid
    points = []
    seen = collections.Counter()
    by_path = collections.Counter()  # (open's path, shape) -> count, and path -> count
    for position, call in enumerate(calls):
        if call.pid != pid or call.name not in CHANGING:
            continue
        use = None
        if open_flags(call) is not None:
            flags = open_flags(call)
            if "O_DIRECTORY" in flags and not any(flag in flags for flag in WRITING_OPEN):
                if not call.ok() or call.result_path != directory:
                    continue
                use = directory_use(calls, position)
            elif not any(flag in flags for flag in WRITING_OPEN):
                continue
        touches = False
        for arg in call.args:
            if arg.path is None or (arg.fd is None and arg.data is None):
                continue
            if arg.path.startswith(directory + "/") or arg.path == directory:
                touches = True
            elif arg.fd is None and not arg.path.startswith("/") and call.name not in DATA_CALLS:
                touches = True  # a plain relative path: the program's directory
        if not touches:
            continue
        key = shape(call, directory)
        seen[key] += 1
        path = call.args[1].path if call.name == "openat" else None
        if path is not None:
            by_path[path] += 1
            by_path[(path, key)] += 1
        if path not in (None, ".", "") and "<made>" not in key:
            # An open of a file by its own name: strace counts only the calls on that path
            # (-P), which the listing cache's directory opens never are.
            points.append((call.name, by_path[path], key, by_path[(path, key)], use, path))
        else:
            points.append((call.name, call.occurrence, key, seen[key], use, None))
    return points


def strace_argv(log, extra=()):
    return ["strace", "-f", "-yy", "-xx", "-s", "1048576", "-o", log, *extra]


def place_fault(binary, base, backups, point, fault):
    """Runs the program with the fault at point, again with a corrected call number while it
    lands on another call; returns (directory, status, standard error, faults of the runs that
    missed) or directory None when it never landed."""
    name, occurrence, expected_shape, k, use, only = point
    faults = []
    seen_at = False  # whether a run has shown where the call came in it
    tries = []  # (call number, calls of that shape before it, what the call there was)
    for attempt in range(ATTEMPTS):
        directory = run_directory(base, f"{name}{occurrence}{fault}")
        log = os.path.join(os.path.dirname(directory), "trace.log")
        inject = f"inject={name}:" + ("signal=KILL" if fault == "KILL" else f"error={fault}") + f":when={occurrence}"
        status, error = run_program(strace_argv(log, ("-P", only) * (only is not None) +
                                                ("-e", f"trace={name}", "-e", inject)) + [binary],
                                    directory, answers(backups))
        calls = [c for c in strace_log.parse(open(log, encoding="latin-1").read()) if c.name == name]
        pid = calls[0].pid if calls else None  # the program's own process
        same = [c for c in calls if c.pid == pid and shape(c, directory) == expected_shape]
        before = [c for c in same if c.occurrence < occurrence]
        hit = [c for c in same if c.occurrence == occurrence]
        if hit and len(before) == k - 1 and (hit[0].injected or fault == "KILL"):
            if attempt:
                RETRIED.append(attempt)
            return directory, status, error, faults
        # How many times the listing cache reads a directory is what drifts: a read that
        # some runs do not make at all is taken on another read of that directory, held to
        # the same rule, once half the runs have missed it.
        if hit and use == "read" and attempt >= ATTEMPTS // 4 and (hit[0].injected or fault == "KILL"):
            NEIGHBOURS.append(point)
            RETRIED.append(attempt)
            return directory, status, error, faults
        there = [c for c in calls if c.pid == pid and c.occurrence == occurrence]
        tries.append((occurrence, len(before), shape(there[0], directory) if there else None))
        # Another call took the fault; whatever it left must still be old or new.
        faults += [f"(a fault at another call) {f}" for f in check_files(directory, backups, finished=False)]
        if use == "read" and attempt >= ATTEMPTS // 4 - 1 and before:
            occurrence = before[-1].occurrence  # the next try takes the nearest read
        elif len(before) >= k:
            occurrence = before[k - 1].occurrence  # it came earlier this time
            seen_at = True
        else:
            # Later: at least this much; in growing steps until a try goes past it and its
            # log shows where it was, then near that place (the drift is a few calls).
            step = 1 if seen_at else 2 ** min(attempt, 10)
            occurrence += max(k - len(before) - (1 if hit else 0), step)
        shutil.rmtree(os.path.dirname(directory))
    return None, None, None, faults + [f"the tries (call number, calls of that shape before it, the call there): {tries}"]


def one_point(binary, base, backups, point, fault):
    """Runs the program with the fault at point; returns a list of faults found."""
    name, occurrence, expected_shape, k, use, only = point
    where = f"{fault} at {name} #{occurrence} ({expected_shape}, #{k} of that shape)"
    directory, status, error, faults = place_fault(binary, base, backups, point, fault)
    if directory is None:
        return [f"{where}: the fault never landed on that call in {ATTEMPTS} runs"] + \
            [f"{where}: {f}" for f in faults]
    if fault == "KILL":
        if status != -9:
            faults.append(f"the program was not killed (status {status}, error {error!r})")
    elif use == "read" and status == 0 and not error:
        # Passed over: allowed only where the run did not depend on it.
        faults += [f"the error was passed over, and then {f}"
                   for f in check_files(directory, backups, finished=True)]
    else:
        faults += error_line_faults(status, error, directory if use else None)
    faults += check_files(directory, backups, finished=False)
    before_next = names_of(directory)
    next_status, next_error = run_program([binary], directory, answers(backups))
    if next_status != 0:
        faults.append(f"the next run ended with status {next_status}: {next_error!r}")
    # A run that is stopped keeps its work file on purpose; one that ends well removes it.
    stray = sorted(set(names_of(directory)) - allowed_names(backups))
    if stray:
        faults.append(f"left after the next run: {stray} (before it: {before_next})")
    if faults:
        return [f"{where}: {fault_text} [directory {directory}]" for fault_text in faults]
    shutil.rmtree(os.path.dirname(directory))
    return []


def run_directory(base, key):
    """A fresh copy of the table in base/NNNNNNNN/work: every run's directory has a name of
    the same form, as the program shows and lists the directories above it."""
    directory = os.path.join(base, f"{next(RUN_NUMBERS):08d}", "work")
    os.makedirs(directory)
    make_fixture(directory)
    return directory


def expectations(directory, backups):
    files, backup_files = {}, {}
    for name, (old, new, mode) in FILES.items():
        attrs = tuple(sorted(XATTRS.get(name, {}).items()))
        kept = (BACKUP[name],) if name in HARD_LINKS.values() and backups == "y" else ()
        expect = powerloss.Expect(powerloss.FileState(old, mode, attrs), powerloss.FileState(new, mode, attrs), kept)
        files[os.path.join(directory, name)] = expect
        for link, target in list(LINKS.items()) + list(HARD_LINKS.items()):
            if target == name:
                files[os.path.join(directory, link)] = expect
        if backups == "y" and name in BACKUP:
            backup_files[os.path.join(directory, BACKUP[name])] = expect.old
    return files, backup_files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--backups", choices="yn", default="y")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--all", action="store_true", help="print every fault, not the first ten")
    parser.add_argument("--tree", action="store_true", help="the table in a two-level tree")
    options = parser.parse_args()
    if options.tree:
        into_tree()
    options.binary = os.path.abspath(options.binary)
    for tool in ("strace",):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/setup.sh installs it)")
            return 1
    base = os.path.realpath(tempfile.mkdtemp(prefix="scrivora-crash-"))
    failures = []

    # The traced run: it must do everything right, and its trace gives the points.
    reference = run_directory(base, "reference")
    disk = powerloss.Disk.from_directory(reference)
    log = os.path.join(os.path.dirname(reference), "trace.log")
    status, error = run_program(strace_argv(log) + [options.binary], reference, answers(options.backups))
    if status != 0:
        failures.append(f"the traced run ended with status {status}: {error!r}")
    failures += [f"the traced run: {f}" for f in check_files(reference, options.backups, finished=True)]
    stray = sorted(set(names_of(reference)) - allowed_names(options.backups))
    if stray:
        failures.append(f"the traced run left {stray}")
    calls = strace_log.parse(open(log, encoding="latin-1").read())
    points = points_of(calls, reference)

    # The power-loss model over the same trace.
    files, backup_files = expectations(reference, options.backups)
    report = powerloss.check(calls, disk, files, backup_files, done=tuple(files))
    if report.failure:
        failures.append(f"power loss: {report.failure}")

    jobs = [(point, fault) for point in points for fault in ("KILL", "ENOSPC", "EIO")]
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = pool.map(lambda job: one_point(options.binary, base, options.backups, *job), jobs)
        for found in results:
            failures += found
    kills = sum(1 for _, fault in jobs if fault == "KILL")
    reads = sum(1 for point in points if point[4] == "read")
    print(f"{'tree, ' if TREE else ''}backups {options.backups}: {kills} kill points, {len(jobs) - kills} error points "
          f"(ENOSPC and EIO; {reads} points are directory reads), {report.states} power-loss states "
          f"at {report.positions} trace positions; {len(RETRIED)} faults first hit another call "
          f"and were placed again ({sum(RETRIED)} more runs), {len(NEIGHBOURS)} of them on another read "
          f"of the same directory")
    if failures:
        kinds = collections.Counter(re.sub(r"'\.[^']*'|\[directory [^]]*\]", "", f.split("): ", 1)[-1])
                                    for f in failures)
        print(f"{len(failures)} faults, of {len(kinds)} kinds:")
        for kind, count in kinds.most_common():
            print(f"  {count:4d} x {kind}")
        print("the first ones:")
        for failure in failures if options.all else failures[:10]:
            print("  " + failure)
        print(f"(runs kept under {base})")
        return 1
    shutil.rmtree(base)
    return 0


if __name__ == "__main__":
    sys.exit(main())
