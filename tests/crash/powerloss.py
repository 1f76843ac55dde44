"""Power-loss model of a traced run: which disk states could a power cut leave?

The trace (strace -f -yy -xx) is replayed over a model of the files under one root. Each file
keeps what is on disk and the changes made since its last flush (writes, truncations, mode,
extended attributes); each directory keeps its entries on disk and the entry changes made
since its last flush (create, rename, link, unlink). A power cut after any call leaves, for
each file, the changes since its flush cut back to any earlier boundary or all lost, and for
each directory the entry changes since its flush kept up to some point and dropped after it,
in order. fsync/fdatasync flush one file or one directory, syncfs and sync everything.

A rename across two directories counts as a removal in the one and an entry in the other,
each kept or lost with its own directory. Directories themselves are never renamed.
"""
import os
from dataclasses import dataclass, field

import strace_log

O_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_EXCL", "O_TMPFILE",
           "O_DIRECTORY", "O_NOFOLLOW")


class TraceError(Exception):
    """The trace cannot be replayed (a string cut short, a call the model does not know)."""


@dataclass(frozen=True)
class FileState:
    data: bytes
    mode: int
    xattrs: tuple = ()  # sorted (name, value) pairs

    def with_change(self, change):
        kind = change[0]
        if kind == "write":
            _, offset, chunk = change
            data = self.data.ljust(offset, b"\0")
            return FileState(data[:offset] + chunk + data[offset + len(chunk):], self.mode, self.xattrs)
        if kind == "truncate":
            return FileState(self.data[:change[1]].ljust(change[1], b"\0"), self.mode, self.xattrs)
        if kind == "mode":
            return FileState(self.data, change[1], self.xattrs)
        if kind == "xattr":
            attrs = dict(self.xattrs)
            if change[2] is None:
                attrs.pop(change[1], None)
            else:
                attrs[change[1]] = change[2]
            return FileState(self.data, self.mode, tuple(sorted(attrs.items())))
        raise AssertionError(kind)


class Inode:
    """A file, directory or symbolic link: its state on disk and the changes since."""
    count = 0

    def __init__(self, kind, state=None, target=None):
        Inode.count += 1
        self.number = Inode.count
        self.kind = kind
        self.disk = state
        self.changes = []
        self.target = target  # of a link

    def live(self):
        state = self.disk
        for change in self.changes:
            state = state.with_change(change)
        return state

    def change(self, change):
        self.changes.append(change)

    def flush(self):
        self.disk = self.live()
        self.changes = []

    def outcomes(self):
        """Every state a power cut can leave: each boundary among the changes since the flush."""
        state, result = self.disk, [self.disk]
        for change in self.changes:
            state = state.with_change(change)
            result.append(state)
        return result


class Directory:
    def __init__(self, entries=None):
        self.disk = dict(entries or {})
        self.changes = []  # each a list of (name, inode or None)
        self.live = dict(self.disk)

    def change(self, steps):
        self.changes.append(steps)
        for name, inode in steps:
            if inode is None:
                self.live.pop(name, None)
            else:
                self.live[name] = inode

    def flush(self):
        self.disk = dict(self.live)
        self.changes = []

    def outcomes(self):
        entries, result = dict(self.disk), [dict(self.disk)]
        for steps in self.changes:
            for name, inode in steps:
                if inode is None:
                    entries.pop(name, None)
                else:
                    entries[name] = inode
            result.append(dict(entries))
        return result


@dataclass
class OpenFile:
    inode: Inode = None
    directory: str = None  # for a directory descriptor, its path
    offset: int = 0
    append: bool = False


class Disk:
    """The files under root as the trace changes them, in memory and on disk."""

    def __init__(self, root, files):
        """files maps a path below root to FileState (hard links: the same Inode), an Inode,
        or ('link', target). Every directory holding a file is created."""
        self.root = os.path.normpath(root)
        self.directories = {self.root: Directory()}
        self.umask = 0o022
        self.cwd = self.root
        self.fds = {}  # pid -> {fd: OpenFile}, one table shared by a process's threads
        shared = {}
        for relative, what in sorted(files.items()):
            path = os.path.join(self.root, relative)
            self._ensure_directory(os.path.dirname(path))
            if isinstance(what, Inode):
                inode = what
            elif isinstance(what, tuple) and what[0] == "link":
                inode = Inode("link", target=what[1])
            else:
                inode = shared.setdefault(id(what), Inode("file", what))
            directory, name = os.path.split(path)
            self.directories[directory].disk[name] = inode
            self.directories[directory].live[name] = inode

    @staticmethod
    def from_directory(root):
        """The model of a real directory tree as it is now (hard links found by inode)."""
        files, by_inode = {}, {}
        for directory, _, names in os.walk(root):
            for name in names:
                path = os.path.join(directory, name)
                status = os.lstat(path)
                relative = os.path.relpath(path, root)
                if os.path.islink(path):
                    files[relative] = ("link", os.readlink(path))
                    continue
                if status.st_ino not in by_inode:
                    with open(path, "rb") as handle:
                        data = handle.read()
                    attrs = tuple(sorted((a, os.getxattr(path, a)) for a in os.listxattr(path)))
                    by_inode[status.st_ino] = Inode("file", FileState(data, status.st_mode & 0o7777, attrs))
                files[relative] = by_inode[status.st_ino]
        return Disk(root, files)

    def _ensure_directory(self, path):
        if path in self.directories or not self._inside(path):
            return
        self._ensure_directory(os.path.dirname(path))
        self.directories[path] = Directory()
        parent, name = os.path.split(path)
        self.directories[parent].disk[name] = Inode("dir")
        self.directories[parent].live[name] = self.directories[parent].disk[name]

    def _inside(self, path):
        return path == self.root or path.startswith(self.root + "/")

    # --- names ---------------------------------------------------------------------------

    def _absolute(self, pid, dirarg, path):
        if path.startswith("/"):
            return os.path.normpath(path)
        if dirarg is None or dirarg.fd == -100:
            base = dirarg.path if dirarg is not None and dirarg.path else self.cwd
        else:
            base = dirarg.path
        return os.path.normpath(os.path.join(base, path))

    def _lookup(self, path, follow=True, depth=0):
        """(final path, inode or None); the final path is where a link leads."""
        directory, name = os.path.split(path)
        entries = self.directories.get(directory)
        if entries is None:
            return path, None
        inode = entries.live.get(name)
        if inode is not None and inode.kind == "link" and follow and depth < 40:
            return self._lookup(os.path.normpath(os.path.join(directory, inode.target)), True, depth + 1)
        return path, inode

    def _set_entry(self, path, inode):
        directory, name = os.path.split(path)
        if directory in self.directories:
            self.directories[directory].change([(name, inode)])

    # --- the calls -----------------------------------------------------------------------

    def apply(self, call):
        """Replays one call; returns whether it changed anything a power cut could show."""
        for arg in call.args:
            if arg.fd == -100 and arg.path:
                self.cwd = os.path.normpath(arg.path)
        if not call.ok():
            return False
        handler = getattr(self, "_" + call.name, None)
        if handler is None:
            return False
        return bool(handler(call.pid, call.args, call))

    def _fd(self, pid, arg):
        return self.fds.get(pid, {}).get(arg.fd) if arg.fd is not None else None

    def _inode(self, pid, arg):
        entry = self._fd(pid, arg)
        return entry.inode if entry is not None else None

    def _open_at(self, pid, dirarg, patharg, flags, mode, call):
        flags = set((flags if isinstance(flags, str) else flags.text).split("|"))
        path = self._absolute(pid, dirarg, patharg.path)
        table = self.fds.setdefault(pid, {})
        if "O_TMPFILE" in flags:
            # An unnamed file in that directory, until linkat names it.
            inode = Inode("file", FileState(b"", (mode or 0o600) & ~self.umask))
            table[call.result] = OpenFile(inode)
            return True
        if path in self.directories or "O_DIRECTORY" in flags:
            table[call.result] = OpenFile(directory=path)
            return False
        final, inode = self._lookup(path, "O_NOFOLLOW" not in flags)
        if not self._inside(final):
            table[call.result] = OpenFile()
            return False
        changed = False
        if inode is None:
            if "O_CREAT" not in flags:
                table[call.result] = OpenFile()
                return False
            inode = Inode("file", FileState(b"", (mode or 0o666) & ~self.umask))
            self._set_entry(final, inode)
            changed = True
        elif "O_TRUNC" in flags and inode.kind == "file" and inode.live().data:
            inode.change(("truncate", 0))
            changed = True
        table[call.result] = OpenFile(inode if inode.kind == "file" else None, append="O_APPEND" in flags)
        return changed

    @staticmethod
    def _mode(arg):
        try:
            return int(arg.text, 8)
        except (ValueError, AttributeError):
            return None

    def _openat(self, pid, args, call):
        return self._open_at(pid, args[0], args[1], args[2], self._mode(args[3]) if len(args) > 3 else None, call)

    def _open(self, pid, args, call):
        return self._open_at(pid, None, args[0], args[1], self._mode(args[2]) if len(args) > 2 else None, call)

    def _creat(self, pid, args, call):
        return self._open_at(pid, None, args[0], "O_CREAT|O_WRONLY|O_TRUNC", self._mode(args[1]), call)

    def _close(self, pid, args, call):
        self.fds.get(pid, {}).pop(args[0].fd, None)

    def _dup(self, pid, args, call):
        entry = self._fd(pid, args[0])
        if entry is not None:
            self.fds[pid][call.result] = entry

    _dup2 = _dup3 = _dup

    def _fcntl(self, pid, args, call):
        if args[1].text.startswith("F_DUPFD"):
            self._dup(pid, args, call)

    def _clone(self, pid, args, call):
        # A thread (CLONE_FILES) shares its process's descriptors; a child gets a copy.
        if any("CLONE_FILES" in arg.text for arg in args):
            self.fds[call.result] = self.fds.setdefault(pid, {})
        else:
            self.fds[call.result] = dict(self.fds.get(pid, {}))

    _clone3 = _fork = _vfork = _clone

    def _umask(self, pid, args, call):
        self.umask = int(args[0].text, 8)

    def _read(self, pid, args, call):
        entry = self._fd(pid, args[0])
        if entry is not None:
            entry.offset += call.result

    _readv = _read

    def _lseek(self, pid, args, call):
        entry = self._fd(pid, args[0])
        if entry is not None:
            entry.offset = call.result

    def _written(self, args, call):
        data = args[1].data or b""
        if len(data) < call.result:
            raise TraceError(f"call {call.index} ({call.name}): data cut short; trace with a larger -s")
        return data[:call.result]

    def _write_at(self, pid, fdarg, data, offset):
        entry = self._fd(pid, fdarg)
        if entry is None or entry.inode is None:
            return False
        at = len(entry.inode.live().data) if entry.append else entry.offset
        if offset is None:
            entry.offset = at + len(data)
        else:
            at = offset
        if data:
            entry.inode.change(("write", at, data))
        return bool(data)

    def _write(self, pid, args, call):
        return self._write_at(pid, args[0], self._written(args, call), None)

    _writev = _write

    def _pwrite64(self, pid, args, call):
        return self._write_at(pid, args[0], self._written(args, call), int(args[3].text))

    def _pwritev(self, pid, args, call):
        return self._write_at(pid, args[0], self._written(args, call), int(args[3].text))

    _pwritev2 = _pwritev

    def _copy_file_range(self, pid, args, call):
        source, target = self._fd(pid, args[0]), self._fd(pid, args[2])
        if source is None or source.inode is None:
            if target is not None and target.inode is not None:
                raise TraceError(f"call {call.index}: copy from a file outside the model")
            return False
        start = int(args[1].text.strip("[]")) if args[1].text != "NULL" else source.offset
        data = source.inode.live().data[start:start + call.result]
        if args[1].text == "NULL":
            source.offset += call.result
        offset = int(args[3].text.strip("[]")) if args[3].text != "NULL" else None
        return self._write_at(pid, args[2], data, offset)

    def _sendfile(self, pid, args, call):
        return self._copy_file_range(pid, [args[1], args[2], args[0], strace_log.Arg("NULL")], call)

    _sendfile64 = _sendfile

    def _ftruncate(self, pid, args, call):
        inode = self._inode(pid, args[0])
        if inode is not None:
            inode.change(("truncate", int(args[1].text)))
            return True

    def _truncate(self, pid, args, call):
        _, inode = self._lookup(self._absolute(pid, None, args[0].path))
        if inode is not None and inode.kind == "file":
            inode.change(("truncate", int(args[1].text)))
            return True

    def _fchmod(self, pid, args, call):
        inode = self._inode(pid, args[0])
        if inode is not None:
            inode.change(("mode", int(args[1].text, 8)))
            return True

    def _chmod_path(self, pid, dirarg, patharg, modearg):
        _, inode = self._lookup(self._absolute(pid, dirarg, patharg.path))
        if inode is not None and inode.kind == "file":
            inode.change(("mode", int(modearg.text, 8)))
            return True

    def _chmod(self, pid, args, call):
        return self._chmod_path(pid, None, args[0], args[1])

    def _fchmodat(self, pid, args, call):
        return self._chmod_path(pid, args[0], args[1], args[2])

    def _fsetxattr(self, pid, args, call):
        inode = self._inode(pid, args[0])
        if inode is not None:
            inode.change(("xattr", args[1].path, args[2].data[:int(args[3].text)]))
            return True

    def _fremovexattr(self, pid, args, call):
        inode = self._inode(pid, args[0])
        if inode is not None:
            inode.change(("xattr", args[1].path, None))
            return True

    def _fsync(self, pid, args, call):
        entry = self._fd(pid, args[0])
        if entry is None:
            return False
        if entry.directory is not None:
            if entry.directory in self.directories:
                self.directories[entry.directory].flush()
        elif entry.inode is not None:
            entry.inode.flush()
        return True

    _fdatasync = _fsync

    def _syncfs(self, pid, args, call):
        for directory in self.directories.values():
            directory.flush()
        for directory in self.directories.values():
            for inode in directory.live.values():
                inode.flush()
        for table in self.fds.values():
            for entry in table.values():
                if entry.inode is not None:
                    entry.inode.flush()
        return True

    _sync = _syncfs

    def _move(self, pid, olddir, oldarg, newdir, newarg, flags):
        old = self._absolute(pid, olddir, oldarg.path)
        new = self._absolute(pid, newdir, newarg.path)
        _, inode = self._lookup(old, follow=False)
        _, replaced = self._lookup(new, follow=False)
        if inode is None:
            if self._inside(old) or self._inside(new):
                raise TraceError(f"a rename of {old}, which the model does not hold")
            return False
        (od, on), (nd, nn) = os.path.split(old), os.path.split(new)
        if "RENAME_EXCHANGE" in flags:
            steps_old, steps_new = [(on, replaced)], [(nn, inode)]
        else:
            steps_old, steps_new = [(on, None)], [(nn, inode)]
        if od == nd and od in self.directories:
            self.directories[od].change(steps_new + steps_old)
        else:
            for directory, steps in ((nd, steps_new), (od, steps_old)):
                if directory in self.directories:
                    self.directories[directory].change(steps)
        return True

    def _rename(self, pid, args, call):
        return self._move(pid, None, args[0], None, args[1], "")

    def _renameat(self, pid, args, call):
        return self._move(pid, args[0], args[1], args[2], args[3], "")

    def _renameat2(self, pid, args, call):
        return self._move(pid, args[0], args[1], args[2], args[3], args[4].text)

    def _link_to(self, pid, olddir, oldarg, newdir, newarg, flags):
        if "AT_EMPTY_PATH" in flags and oldarg.path == "":
            inode = self._inode(pid, olddir)
        elif oldarg.path.startswith("/proc/"):
            parts = oldarg.path.split("/")  # /proc/self/fd/N or /proc/PID/fd/N
            owner = pid if parts[2] in ("self", "thread-self") else int(parts[2])
            entry = self.fds.get(owner, {}).get(int(parts[4]))
            inode = entry.inode if entry is not None else None
        else:
            _, inode = self._lookup(self._absolute(pid, olddir, oldarg.path), "AT_SYMLINK_FOLLOW" in flags)
        new = self._absolute(pid, newdir, newarg.path)
        if inode is None or not self._inside(new):
            return False
        self._set_entry(new, inode)
        return True

    def _link(self, pid, args, call):
        return self._link_to(pid, None, args[0], None, args[1], "")

    def _linkat(self, pid, args, call):
        return self._link_to(pid, args[0], args[1], args[2], args[3], args[4].text)

    def _unlink_path(self, pid, dirarg, patharg):
        path = self._absolute(pid, dirarg, patharg.path)
        if not self._inside(path):
            return False
        self._set_entry(path, None)
        return True

    def _unlink(self, pid, args, call):
        return self._unlink_path(pid, None, args[0])

    def _unlinkat(self, pid, args, call):
        return self._unlink_path(pid, args[0], args[1])

    _rmdir = _unlink

    def _mkdir_path(self, pid, dirarg, patharg):
        path = self._absolute(pid, dirarg, patharg.path)
        if not self._inside(path):
            return False
        self.directories[path] = Directory()
        self._set_entry(path, Inode("dir"))
        return True

    def _mkdir(self, pid, args, call):
        return self._mkdir_path(pid, None, args[0])

    def _mkdirat(self, pid, args, call):
        return self._mkdir_path(pid, args[0], args[1])

    def _symlink(self, pid, args, call):
        path = self._absolute(pid, None, args[1].path)
        if self._inside(path):
            self._set_entry(path, Inode("link", target=args[0].path))
            return True

    def _symlinkat(self, pid, args, call):
        path = self._absolute(pid, args[1], args[2].path)
        if self._inside(path):
            self._set_entry(path, Inode("link", target=args[0].path))
            return True

    # --- what a power cut leaves -----------------------------------------------------------

    def cut_states(self, path):
        """Every (directory boundary, file boundary, FileState or None, entries) a power cut leaves
        at path (a link followed within the same directory's boundary)."""
        directory, name = os.path.split(path)
        result = []
        for d, entries in enumerate(self.directories[directory].outcomes()):
            inode = entries.get(name)
            depth = 0
            while inode is not None and inode.kind == "link" and depth < 40:
                final = os.path.normpath(os.path.join(directory, inode.target))
                if os.path.dirname(final) != directory:
                    _, inode = self._lookup(final)  # another directory: taken as it is now
                else:
                    inode = entries.get(os.path.basename(final))
                depth += 1
            if inode is None or inode.kind != "file":
                result.append((d, 0, None, entries))
                continue
            for f, state in enumerate(inode.outcomes()):
                result.append((d, f, state, entries))
        return result


@dataclass
class Expect:
    """What a file may hold: its old state or its new state."""
    old: FileState
    new: FileState
    # For a file with several hard links written in place: the names (same directory) one of
    # which must hold the old text on disk while the file itself is neither old nor new.
    kept_names: tuple = ()


@dataclass
class Report:
    states: int = 0
    positions: int = 0
    failure: str = None


def _describe(state):
    if state is None:
        return "no file"
    return f"{state.data!r} mode {state.mode:o} xattrs {dict(state.xattrs)}"


def check(calls, disk, files, backups=None, done=()):
    """Replays calls over disk and checks every power-cut state after every call that changed
    something: each file of files (path -> Expect) holds its old or its new state; each backup
    (path -> old FileState) that exists holds the old state; after the last call every path of
    done holds its new state whatever the cut. Returns a Report with the first failure."""
    backups = backups or {}
    report = Report()

    def fail(call, message):
        where = f"after call {call.index} ({call.name}, #{call.occurrence} of pid {call.pid})" if call else "at the start"
        report.failure = f"{where}: {message}"
        return report

    def examine(call, at_end):
        report.positions += 1
        for path, expect in files.items():
            for d, f, state, entries in disk.cut_states(path):
                report.states += 1
                if at_end and path in done and state != expect.new:
                    return f"{path} is shown as done but a power cut (directory changes kept: {d}, file changes kept: {f}) leaves {_describe(state)}"
                if state in (expect.old, expect.new):
                    continue
                if state is not None and expect.kept_names and state.data not in (expect.old.data, expect.new.data):
                    directory = os.path.dirname(path)
                    if any(all(s is not None and s.data == expect.old.data for kd, _, s, _ in disk.cut_states(os.path.join(directory, kept)) if kd == d)
                           for kept in expect.kept_names):
                        continue
                return f"{path}: a power cut (directory changes kept: {d}, file changes kept: {f}) leaves {_describe(state)}, neither old nor new"
        for path, old in backups.items():
            for d, f, state, _ in disk.cut_states(path):
                report.states += 1
                if state is not None and state.data != old.data:
                    return f"backup {path}: a power cut (directory changes kept: {d}, file changes kept: {f}) leaves {_describe(state)}, not the old text"
        return None

    message = examine(None, not calls)
    if message:
        return fail(None, message)
    for number, call in enumerate(calls):
        if disk.apply(call) or number == len(calls) - 1:
            message = examine(call, number == len(calls) - 1)
            if message:
                return fail(call, message)
    return report
