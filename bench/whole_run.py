#!/usr/bin/env python3
"""Whole runs of the real binary next to rg, grep and sed, on generated corpora.

Scrivora is started in a pseudo-terminal of 80x25, its form is answered as a user types it
(each answer after its question is on the screen), and a run is timed from the last Enter
to the program's exit. Each peer runs as one process, timed from its start to its exit.
All tools of a workload run in turn, several rounds; the medians and the ratios
Scrivora/peer are printed, with every tool's count of hit lines checked against the
report's line numbers and against the generator's own count. Peak resident sizes come
from wait4 of each process.

Usage: bench/whole_run.py [--quick] [--runs N] [--binary PATH] [--measure PATH] [--root DIR]
                          [--only crlf,lf,small,tree,walk,replace] [--no-check-files]
                          [--cache warm|cold]
(bench/whole_run.sh builds the binary and bench/measure_child first and calls this.)
The corpora are generated under --root (default /var/tmp/scrivora-whole) on first use, the
same bytes every time (fixed seed), and kept for the next invocation.

The figures depend on the machine's state, so it is printed: the cores and their clock, the
load average at the start and the end, the file system (stat -f of the root), and for each
workload the load at its start, how busy the machine's cores were while it ran and the share
of the corpus in the page cache (mincore). --cache cold drops the page cache before every
run of every tool. A 1-minute load over a quarter of the cores is warned about.
The tree workload is a whole run of "**/*.c" over a nested git work tree; the walk workload
times bench/walk_bench's walk alone against rg listing a tree.
"""

import argparse
import bisect
import codecs
import collections
import ctypes
import fcntl
import itertools
import json
import mmap
import os
import random
import shutil
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

SEED = 1515
ROWS, COLUMNS = 25, 80

PROMPT_FILES = "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End"
PROMPT_SEARCH = "Enter search string or Esc to restart"
PROMPT_YES_NO = "Enter Y or N as required, or press Esc to Restart"
PROMPT_REPLACE = "Enter Replacement String (Preceed File Text File Name With #T#"
PROMPT_OUTPUT = "Enter Output Device/File Name or Esc to Restart (Default=PRN:)"

SPARSE = "recordCount"
DENSE = "int"
OLD_NAME = "oldName"
NEW_NAME = "newName2"


# ---------------------------------------------------------------------------------------
# The screen: enough of a terminal emulator to read the message line while the form is
# answered. It follows what ncurses sends for xterm-256color; sequences that do not move
# the cursor or change cells are consumed and ignored.


class Screen:
    def __init__(self, rows=ROWS, columns=COLUMNS):
        self.rows, self.columns = rows, columns
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.column = 0
        self.saved = (0, 0)
        self.top, self.bottom = 0, rows - 1
        self.pending_wrap = False
        self.last = " "
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.state = "text"
        self.sequence = ""

    def line(self, row):
        return "".join(self.cells[row])

    def text(self):
        return "\n".join(self.line(row).rstrip() for row in range(self.rows))

    def feed(self, data):
        for char in self.decoder.decode(data):
            self._char(char)

    def _scroll_up(self):
        del self.cells[self.top]
        self.cells.insert(self.bottom, [" "] * self.columns)

    def _scroll_down(self):
        del self.cells[self.bottom]
        self.cells.insert(self.top, [" "] * self.columns)

    def _line_feed(self):
        if self.row == self.bottom:
            self._scroll_up()
        elif self.row < self.rows - 1:
            self.row += 1

    def _put(self, char):
        if self.pending_wrap:
            self.pending_wrap = False
            self.column = 0
            self._line_feed()
        self.cells[self.row][self.column] = char
        self.last = char
        if self.column == self.columns - 1:
            self.pending_wrap = True
        else:
            self.column += 1

    def _char(self, char):
        state = self.state
        if state == "text":
            if char == "\x1b":
                self.state, self.sequence = "escape", ""
            elif char == "\r":
                self.column, self.pending_wrap = 0, False
            elif char in "\n\x0b\x0c":
                self.pending_wrap = False
                self._line_feed()
            elif char == "\b":
                self.column, self.pending_wrap = max(0, self.column - 1), False
            elif char == "\t":
                self.column = min(self.columns - 1, (self.column // 8 + 1) * 8)
            elif char >= " " and char != "\x7f":
                self._put(char)
            return
        if state == "escape":
            if char == "[":
                self.state = "csi"
            elif char == "]":
                self.state = "string"
            elif char in "PX^_":
                self.state = "string"
            elif char in "()*+#%":
                self.state = "charset"
            else:
                self.state = "text"
                if char == "7":
                    self.saved = (self.row, self.column)
                elif char == "8":
                    self.row, self.column = self.saved
                elif char == "M":
                    if self.row == self.top:
                        self._scroll_down()
                    elif self.row > 0:
                        self.row -= 1
                elif char == "D":
                    self._line_feed()
                elif char == "E":
                    self.column = 0
                    self._line_feed()
                elif char == "c":
                    self.__init__(self.rows, self.columns)
            return
        if state == "charset":
            self.state = "text"
            return
        if state == "string":
            # An operating system command or device control string ends with BEL or ST.
            if char == "\x07":
                self.state = "text"
            elif char == "\x1b":
                self.state = "string-escape"
            return
        if state == "string-escape":
            self.state = "text" if char == "\\" else "string"
            return
        # In a control sequence.
        if "\x40" <= char <= "\x7e":
            self.state = "text"
            self._csi(self.sequence, char)
        else:
            self.sequence += char

    def _csi(self, parameters, final):
        private = parameters[:1] in ("?", ">", "=", "<")
        if private:
            return
        values = [int(part) if part.isdigit() else 0 for part in parameters.split(";")]
        first = values[0] if values else 0
        count = max(1, first)
        self.pending_wrap = False
        if final in "Hf":
            row = values[0] if len(values) > 0 and values[0] else 1
            column = values[1] if len(values) > 1 and values[1] else 1
            self.row = min(self.rows, row) - 1
            self.column = min(self.columns, column) - 1
        elif final == "A":
            self.row = max(0, self.row - count)
        elif final in "Be":
            self.row = min(self.rows - 1, self.row + count)
        elif final in "Ca":
            self.column = min(self.columns - 1, self.column + count)
        elif final == "D":
            self.column = max(0, self.column - count)
        elif final == "E":
            self.row, self.column = min(self.rows - 1, self.row + count), 0
        elif final == "F":
            self.row, self.column = max(0, self.row - count), 0
        elif final in "G`":
            self.column = min(self.columns, count) - 1
        elif final == "d":
            self.row = min(self.rows, count) - 1
        elif final == "K":
            line = self.cells[self.row]
            if first == 0:
                span = range(self.column, self.columns)
            elif first == 1:
                span = range(0, self.column + 1)
            else:
                span = range(self.columns)
            for column in span:
                line[column] = " "
        elif final == "J":
            if first == 0:
                rows = range(self.row + 1, self.rows)
                self._csi("0", "K")
            elif first == 1:
                rows = range(0, self.row)
                self._csi("1", "K")
            else:
                rows = range(self.rows)
            for row in rows:
                self.cells[row] = [" "] * self.columns
        elif final == "X":
            line = self.cells[self.row]
            for column in range(self.column, min(self.columns, self.column + count)):
                line[column] = " "
        elif final == "@":
            line = self.cells[self.row]
            for _ in range(count):
                line.insert(self.column, " ")
                line.pop()
        elif final == "P":
            line = self.cells[self.row]
            for _ in range(count):
                del line[self.column]
                line.append(" ")
        elif final in "LM":
            if self.top <= self.row <= self.bottom:
                saved_top, self.top = self.top, self.row
                for _ in range(count):
                    self._scroll_down() if final == "L" else self._scroll_up()
                self.top = saved_top
        elif final == "S":
            for _ in range(count):
                self._scroll_up()
        elif final == "T":
            for _ in range(count):
                self._scroll_down()
        elif final == "b":
            for _ in range(count):
                self._put(self.last)
        elif final == "r":
            top = values[0] if len(values) > 0 and values[0] else 1
            bottom = values[1] if len(values) > 1 and values[1] else self.rows
            self.top, self.bottom = top - 1, min(self.rows, bottom) - 1
            self.row = self.column = 0
        elif final == "s":
            self.saved = (self.row, self.column)
        elif final == "u":
            self.row, self.column = self.saved


# ---------------------------------------------------------------------------------------
# Runs of the program in a pseudo-terminal.


class RunFailed(Exception):
    def short(self):
        """The program's own error lines where it printed any, otherwise the first line."""
        text = str(self)
        errors = [line.strip() for line in text.splitlines() if line.strip().startswith("scrivora:")]
        return "; ".join(errors) if errors else text.splitlines()[0]


class Measured:
    def __init__(self, seconds, status, peak_kb):
        self.seconds, self.status, self.peak_kb = seconds, status, peak_kb


def exit_code(status):
    if os.WIFEXITED(status):
        return os.WEXITSTATUS(status)
    return 128 + os.WTERMSIG(status)


def read_measurement(path):
    with open(path) as result:
        start, end, peak, code = result.read().split()
    return float(start), float(end), int(peak), int(code)


def run_scrivora(options, directory, answers, timeout=900):
    """Starts the binary in a fresh pseudo-terminal with directory as its current
    directory and answers the form: answers is a list of (prompt, text); each text is typed
    with its Enter once its prompt is on row 23. Returns the time from the last Enter to
    the exit."""
    result_path = os.path.join(options.out, "scrivora.measure")
    if os.path.exists(result_path):
        os.remove(result_path)
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    environment = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    environment.pop("COLUMNS", None)
    environment.pop("LINES", None)
    command = [options.measure, result_path, options.binary]
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            os.chdir(directory)
            os.execve(command[0], command, environment)
        finally:
            os._exit(127)
    os.close(slave)

    screen = Screen()
    tail = bytearray()

    def read_some(wait):
        ready, _, _ = select.select([master], [], [], wait)
        if not ready:
            return b""
        try:
            data = os.read(master, 65536)
        except OSError:
            return None
        return data or None

    try:
        start = None
        for index, (prompt, text) in enumerate(answers):
            deadline = time.monotonic() + 30
            while prompt not in screen.line(22):
                if time.monotonic() > deadline:
                    raise RunFailed("the question %r never came; the screen:\n%s" % (prompt, screen.text()))
                data = read_some(0.5)
                if data is None:
                    raise RunFailed("the program ended before the question %r; the screen:\n%s"
                                    % (prompt, screen.text()))
                screen.feed(data)
            if index == len(answers) - 1:
                start = time.clock_gettime(time.CLOCK_MONOTONIC)
            os.write(master, text.encode() + b"\r")
        # The run's screen updates are only consumed, as fast as they come.
        deadline = time.monotonic() + timeout
        while True:
            data = read_some(1.0)
            if data is None:
                break
            tail += data
            del tail[:-8192]
            if time.monotonic() > deadline:
                raise RunFailed("the run took more than %d s" % timeout)
        os.waitpid(pid, 0)
    except BaseException:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        raise
    finally:
        os.close(master)
    _, end, peak, code = read_measurement(result_path)
    if code != 0:
        later = Screen()
        later.feed(bytes(tail))
        raise RunFailed("exit status %d; the last screen:\n%s" % (code, later.text()))
    return Measured(end - start, code, peak)


def run_peer(options, command, directory, output_path):
    """Runs command in directory with its standard output in output_path; returns its time
    and peak size. An exit status of 1 (grep and rg: nothing found) counts as a run."""
    result_path = os.path.join(options.out, "peer.measure")
    with open(output_path, "wb") as output:
        completed = subprocess.run([options.measure, result_path] + command, cwd=directory, stdout=output,
                                   env=dict(os.environ, LC_ALL="C"))
    start, end, peak, code = read_measurement(result_path)
    if code not in (0, 1) or completed.returncode != code:
        raise RunFailed("%s: exit status %d" % (" ".join(command[:4]), code))
    return Measured(end - start, code, peak)


# ---------------------------------------------------------------------------------------
# Counting hits.


def report_hits(path):
    """The report's line numbers: after its six header lines, every number on a line, the
    file name that begins an entry's first line left out."""
    with open(path, "rb") as report:
        lines = report.read().split(b"\n")
    count = 0
    for line in lines[6:]:
        words = line.split()
        if line[:1] not in (b" ", b""):
            words = words[1:]
        count += sum(1 for word in words if word.isdigit())
    return count


def output_lines(path):
    with open(path, "rb") as output:
        return output.read().count(b"\n")


def lines_holding(directory, names, needle):
    count = 0
    for name in names:
        with open(os.path.join(directory, name), "rb") as source:
            for line in source.read().replace(b"\r\n", b"\n").split(b"\n"):
                if needle in line:
                    count += 1
    return count


# ---------------------------------------------------------------------------------------
# The corpora: source-like lines from a fixed pool, chosen with a fixed seed. The pool's
# lines are classified by what they hold, so the generator knows every expected count.

VOCABULARY = [
    "count", "value", "buffer", "index", "length", "offset", "result", "status", "handle",
    "total", "size", "next", "prev", "node", "list", "table", "entry", "flags", "mode",
    "state", "error", "data", "key", "name", "path", "file", "line", "block", "page",
    "cache", "queue", "stack", "limit", "start", "end", "left", "right", "width", "height",
    "column", "row", "width", "header", "field", "screen", "report", "source", "target",
    "window", "cursor", "record", "item", "chunk", "slot", "base", "mask", "shift", "scale",
]
TYPES = ["char", "long", "double", "unsigned", "size_t", "bool", "float", "short",
         "struct node *", "const char *", "off_t"]
# Words for comments; none holds "int" (no "print", "point", "into").
PROSE = ["the", "of", "a", "when", "keeps", "reads", "writes", "each", "every", "from",
         "until", "after", "before", "its", "last", "first", "one", "more", "less",
         "table", "value", "line", "file", "buffer", "entry", "cache", "is", "not", "empty"]


def make_pool(rng):
    def word():
        return rng.choice(VOCABULARY)

    def ident():
        first = word()
        return first if rng.random() < 0.3 else first + word().capitalize()

    def indent():
        return " " * rng.choice((0, 4, 4, 8, 8, 8, 12, 16))

    def number():
        return str(rng.randrange(1000))

    filler_forms = [
        lambda: "%s%s %s = %s(%s, %s);" % (indent(), rng.choice(TYPES), ident(), ident(), ident(), number()),
        lambda: "%sif (%s > %s) {" % (indent(), ident(), number()),
        lambda: "%s}" % indent(),
        lambda: "%sreturn %s;" % (indent(), ident()),
        lambda: "%s%s->%s = %s[%s];" % (indent(), ident(), ident(), ident(), number()),
        lambda: "%s/* %s */" % (indent(), " ".join(rng.choice(PROSE) for _ in range(rng.randrange(3, 10)))),
        lambda: "",
        lambda: "%sfor (%s = 0; %s < %s; ++%s) {" % (indent(), "k", "k", ident(), "k"),
        lambda: "#include <%s.h>" % word(),
        lambda: "%s// %s" % (indent(), " ".join(rng.choice(PROSE) for _ in range(rng.randrange(4, 12)))),
        lambda: "%s%s(%s, %s, %s);" % (indent(), ident(), ident(), number(), ident()),
        lambda: "%selse {" % indent(),
        lambda: "%s%s += %s * %s;" % (indent(), ident(), ident(), number()),
    ]
    dense_forms = [
        lambda: "%sint %s = %s;" % (indent(), ident(), number()),
        lambda: "%sstatic int %s(%s %s);" % (indent(), ident(), rng.choice(TYPES), ident()),
        lambda: "%sunsigned int %s[%s];" % (indent(), ident(), number()),
        lambda: "%sfor (int k = 0; k < %s; ++k) {" % (indent(), ident()),
    ]
    sparse_forms = [
        lambda: "%s%s = recordCount + %s;" % (indent(), ident(), number()),
        lambda: "%sif (recordCount > %s) {" % (indent(), ident()),
        lambda: "%s%s->recordCount = %s;" % (indent(), ident(), ident()),
    ]
    # Other spellings, found only when the case is ignored.
    variant_forms = [
        lambda: "%s#define RECORDCOUNT %s" % (indent(), number()),
        lambda: "%s%s = get%s(RecordCount);" % (indent(), ident(), word().capitalize()),
        lambda: "%s/* recordcount %s */" % (indent(), " ".join(rng.choice(PROSE) for _ in range(4))),
    ]
    replace_forms = [
        lambda: "%s%s = oldName(%s);" % (indent(), ident(), ident()),
        lambda: "%soldName->%s = oldName->%s;" % (indent(), ident(), ident()),
    ]
    pool, weights = [], []
    for forms, share, size in ((filler_forms, 0.888, 6000), (dense_forms, 0.09, 600),
                               (sparse_forms, 0.009, 60), (variant_forms, 0.003, 30),
                               (replace_forms, 0.01, 60)):
        for _ in range(size):
            pool.append(rng.choice(forms)())
            weights.append(share / size)
    return pool, weights


def line_properties(line):
    lower = line.lower()
    return {
        "dense": DENSE in line,
        "sparse": SPARSE in line,
        "sparse-any": SPARSE.lower() in lower,
        "old": OLD_NAME in line,
        "new": NEW_NAME in line,
    }


def generate(directory, layout):
    """Writes the layout's files into directory (replaced whole) and the description beside
    them; returns the description."""
    if os.path.exists(directory):
        shutil.rmtree(directory)
    os.makedirs(directory)
    rng = random.Random("%d-pool" % SEED)
    pool, weights = make_pool(rng)
    properties = [line_properties(line) for line in pool]
    cumulative = list(itertools.accumulate(weights))
    end = layout["line_end"].encode()
    encoded = [line.encode() + end for line in pool]
    # Files are cut by their CR LF length, so that a corpus and its LF twin hold the same lines.
    lengths = [len(line.encode()) + 2 for line in pool]
    average = sum(l * w for l, w in zip(lengths, weights)) / sum(weights)
    totals = collections.Counter()
    lines_total = 0
    bytes_total = 0
    names = []
    leaves = layout.get("directories", 0)
    for number in range(layout["files"]):
        name = "%s%05d.c" % (layout["prefix"], number)
        if leaves:
            # A tree: leaves directories two levels deep, ten to a first-level directory.
            leaf = number % leaves
            name = "d%03d/e%d/%s" % (leaf // 10, leaf % 10, name)
            os.makedirs(os.path.join(directory, os.path.dirname(name)), exist_ok=True)
        names.append(name)
        file_rng = random.Random("%d-%s-%d" % (SEED, layout["content"], number))
        target = layout["file_bytes"]
        chosen = file_rng.choices(range(len(pool)), cum_weights=cumulative, k=int(target / average * 1.1) + 8)
        sizes = list(itertools.accumulate(lengths[k] for k in chosen))
        cut = max(1, bisect.bisect_right(sizes, target))
        chosen = chosen[:cut]
        content = b"".join(encoded[k] for k in chosen)
        with open(os.path.join(directory, name), "wb") as out:
            out.write(content)
        for k, times in collections.Counter(chosen).items():
            for key, present in properties[k].items():
                if present:
                    totals[key] += times
        lines_total += cut
        bytes_total += len(content)
    if leaves:
        ignored_files(directory, names, encoded)
    description = dict(layout, lines=lines_total, bytes=bytes_total, hits=dict(totals), names=names)
    with open(os.path.join(directory, ".corpus.json"), "w") as out:
        json.dump(description, out)
    return description


def ignored_files(directory, names, encoded):
    """Makes a tree's directory a git work tree whose .gitignore files (at the top and in
    every first-level directory, a negation among them) pass over files full of hits: a
    tool that searched them would count more hits than the generator did."""
    subprocess.run(["git", "init", "-q", directory], check=True,
                   env=dict(os.environ, GIT_CONFIG_NOSYSTEM="1"))
    with open(os.path.join(directory, ".gitignore"), "w") as out:
        out.write("*.gen.c\nbuild/\n!keep.gen.c.txt\n")
    noise = b"".join(encoded) * 4
    firsts = sorted({name.split("/")[0] for name in names})
    for first in firsts:
        with open(os.path.join(directory, first, ".gitignore"), "w") as out:
            out.write("skip*/\n/local.c\n")
        for ignored in ("build/out.c", "skip_e/x.c", "local.c", "e0/made.gen.c", ".hidden/h.c"):
            path = os.path.join(directory, first, ignored)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(noise)


def corpus(root, layout):
    directory = os.path.join(root, layout["dir"])
    try:
        with open(os.path.join(directory, ".corpus.json")) as stored:
            description = json.load(stored)
        if all(description.get(key) == value for key, value in layout.items()):
            return directory, description
    except (OSError, ValueError):
        pass
    print("generating %s (%d files of about %d bytes)" % (directory, layout["files"], layout["file_bytes"]), flush=True)
    started = time.perf_counter()
    description = generate(directory, layout)
    print("  done in %.0f s" % (time.perf_counter() - started), flush=True)
    return directory, description


# Changes with every change to the generator, so that stored corpora are made anew.
GENERATOR = 4


def layouts(quick):
    scale = 10 if quick else 1
    corpora = {
        "crlf": dict(dir="crlf-%d" % (1000 // scale), files=1000 // scale, file_bytes=1 << 20,
                     line_end="\r\n", content="source", prefix="f"),
        "lf": dict(dir="lf-%d" % (1000 // scale), files=1000 // scale, file_bytes=1 << 20,
                   line_end="\n", content="source", prefix="f"),
        "small": dict(dir="small-%d" % (50000 // scale), files=50000 // scale, file_bytes=4000,
                      line_end="\r\n", content="small", prefix="s"),
        "replace": dict(dir="replace-%d" % (2000 // scale), files=2000 // scale, file_bytes=100000,
                        line_end="\r\n", content="replace", prefix="r"),
        # 100,000 files in 1,000 leaf directories, with ignored files beside them.
        "tree": dict(dir="tree-%d" % (100000 // scale), files=100000 // scale, file_bytes=2000,
                     line_end="\n", content="tree", prefix="t", directories=1000 // scale),
    }
    for layout in corpora.values():
        layout["generator"] = GENERATOR
    return corpora


# ---------------------------------------------------------------------------------------
# Workloads.


def describe_size(description):
    megabytes = description["bytes"] / 1e6
    ends = "CR LF" if description["line_end"] == "\r\n" else "LF"
    return "%s MB %s, %d files" % (format(megabytes, ".0f"), ends, description["files"])


def fs_type(path):
    try:
        result = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True, text=True)
        if result.returncode == 0 and result.stdout.strip():
            # A directory under two stacked mounts is named twice; the first is the one seen.
            return result.stdout.split()[0]
    except OSError:
        pass
    result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return result.stdout.strip()


def warm(directory, names):
    for name in names:
        with open(os.path.join(directory, name), "rb") as source:
            while source.read(1 << 20):
                pass


# ---------------------------------------------------------------------------------------
# The state of the machine a figure depends on: the cores and what else runs on them, the
# file system, and how much of the corpus the page cache holds.


def drop_caches():
    """Writes back and drops the page cache, dentries and inodes (root only)."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def before_run(options, directory, names):
    """Called before every single run of every tool: in a cold run the caches are dropped, so
    that each tool reads the corpus from the disk."""
    if options.cache == "cold":
        drop_caches()


_LIBC = ctypes.CDLL(None, use_errno=True)
_LIBC.mmap.restype = ctypes.c_void_p
_LIBC.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
_LIBC.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_LIBC.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_share(directory, names):
    """The share of the corpus's pages in the page cache, by mincore of each file mapped."""
    resident = total = 0
    for name in names:
        fd = os.open(os.path.join(directory, name), os.O_RDONLY)
        try:
            size = os.fstat(fd).st_size
            if size == 0:
                continue
            pages = (size + PAGE - 1) // PAGE
            address = _LIBC.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
            if address in (None, ctypes.c_void_p(-1).value):
                continue
            vector = (ctypes.c_ubyte * pages)()
            if _LIBC.mincore(address, size, vector) == 0:
                resident += sum(byte & 1 for byte in vector)
                total += pages
            _LIBC.munmap(address, size)
        finally:
            os.close(fd)
    return resident / total if total else 0.0


def cpu_times():
    """The whole machine's CPU ticks from /proc/stat: (busy, steal, total)."""
    with open("/proc/stat") as stat:
        fields = [int(value) for value in stat.readline().split()[1:]]
    user, nice, system, idle, iowait, irq, softirq, steal = (fields + [0] * 8)[:8]
    return user + nice + system + irq + softirq, steal, user + nice + system + idle + iowait + irq + softirq + steal


def busy_limit():
    return os.cpu_count() / 4


def load_note(load):
    return "load average %.2f %.2f %.2f" % load


def busy_warning(load):
    if load[0] > busy_limit():
        return ("WARNING: the machine is busy (1-minute load %.2f over a quarter of its %d cores): "
                "the figures are not those of an idle machine" % (load[0], os.cpu_count()))
    return None


def cpu_description():
    model, megahertz = "unknown", []
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    model = value.strip()
                elif key.strip() == "cpu MHz":
                    megahertz.append(float(value))
    except OSError:
        pass
    governor_path = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"
    if os.path.exists(governor_path):
        with open(governor_path) as governor:
            frequency = "governor %s" % governor.read().strip()
    else:
        frequency = "no cpufreq (the frequency is the host's to set)"
    shown = "%.0f-%.0f MHz" % (min(megahertz), max(megahertz)) if megahertz else "MHz not shown"
    return "%s, %s, %s" % (model, shown, frequency)


def dirty_megabytes():
    with open("/proc/meminfo") as info:
        values = {key: int(value.split()[0]) for key, _, value in (line.partition(":") for line in info)}
    return (values.get("Dirty", 0) + values.get("Writeback", 0)) // 1024


def memory_description():
    values = {}
    with open("/proc/meminfo") as info:
        for line in info:
            key, _, value = line.partition(":")
            values[key] = int(value.split()[0]) // 1024
    return "%d MB, %d MB available, %d MB in the page cache" % (
        values.get("MemTotal", 0), values.get("MemAvailable", 0), values.get("Cached", 0))


def statfs_description(path):
    result = subprocess.run(["stat", "-f", "-c", "type %T, block size %S, %f of %b blocks free", path],
                            capture_output=True, text=True)
    source = subprocess.run(["findmnt", "-n", "-o", "SOURCE,FSTYPE,OPTIONS", "-T", path],
                            capture_output=True, text=True)
    return "stat -f: %s; mount: %s" % (result.stdout.strip(), source.stdout.strip() or "unknown")


class Conditions:
    """What a workload ran under: the load at its start and the CPU the whole machine used
    while it ran, and the corpus's share in the page cache at its start."""

    def __init__(self, options, directory, names):
        self.load = os.getloadavg()
        self.dirty = dirty_megabytes()
        self.cached = resident_share(directory, names)
        self.cache_mode = options.cache
        self.after_drop = None
        if options.cache == "cold":
            drop_caches()
            self.after_drop = resident_share(directory, names)
        self.cpu = cpu_times()

    def notes(self):
        busy, steal, total = (after - before for after, before in zip(cpu_times(), self.cpu))
        total = max(total, 1)
        lines = ["machine: %s at the start; while it ran the machine's cores were %.0f%% busy "
                 "(this benchmark's runs included), %.1f%% stolen by the host" % (
                     load_note(self.load), 100.0 * busy / total, 100.0 * steal / total),
                 "dirty: %d MB waiting to be written at the start (a flush of the file system waits for "
                 "other writers' data too)" % self.dirty,
                 "page cache: %.0f%% of the corpus resident at the start; %s" % (
                     100.0 * self.cached,
                     "dropped before every run (cold), %.0f%% resident after a drop" % (100.0 * (self.after_drop or 0))
                     if self.cache_mode == "cold" else
                     "read once before the workload and kept (warm)")]
        warning = busy_warning(self.load)
        if warning:
            lines.append(warning)
        return lines


class Tool:
    def __init__(self, label):
        self.label = label
        self.times, self.hits, self.peaks = [], [], []
        self.failure = None

    def add(self, measured, hits):
        self.times.append(measured.seconds)
        self.peaks.append(measured.peak_kb)
        self.hits.append(hits)

    def median(self):
        return statistics.median(self.times) if self.times else None


def print_table(title, tag, tools, expected, summary, notes=()):
    print()
    print("== " + title)
    ours = tools[0]
    problems = []
    print("   %-32s %9s  %-34s %9s %9s  %s" % ("tool", "median s", "runs (s)", "hits", "peak RSS", "Scrivora/peer"))
    for tool in tools:
        if tool.failure is not None:
            print("   %-32s FAILED: %s" % (tool.label, tool.failure.short()))
            problems.append("%s failed" % tool.label)
            continue
        runs = " ".join("%.3f" % t for t in tool.times)
        hits = set(tool.hits)
        shown = str(tool.hits[0]) if len(hits) == 1 else "/".join(str(h) for h in tool.hits)
        ratio = ""
        if tool is not ours and ours.failure is None:
            ratio = "%.2fx" % (ours.median() / tool.median())
            summary.append((tag, tool.label, ours.median() / tool.median()))
        print("   %-32s %9.3f  %-34s %9s %8.1fM  %s" % (tool.label, tool.median(), runs, shown,
                                                      max(tool.peaks) / 1024, ratio))
        if hits != {expected}:
            problems.append("%s: %s hit lines, %d expected" % (tool.label, shown, expected))
    if ours.failure is not None:
        summary.append((tag, "(Scrivora failed)", None))
    for note in notes:
        print("   " + note)
    for problem in problems:
        if "failed" not in problem:
            print("   HITS DIFFER: " + problem)
    return not problems


def search_workload(options, title, directory, description, needle, exact, to_nul, report_of_file_run,
                    summary):
    names = description["names"]
    key = {SPARSE: "sparse" if exact else "sparse-any", DENSE: "dense"}[needle]
    expected = description["hits"].get(key, 0)
    output = options.out
    os.makedirs(output, exist_ok=True)
    fold = [] if exact else ["-i"]
    peers = [
        ("rg -j1 -n %s-F" % ("" if exact else "-i "), ["rg", "-j1", "-n"] + fold + ["-F", needle]),
        ("rg -n %s-F (%d threads)" % ("" if exact else "-i ", os.cpu_count()), ["rg", "-n"] + fold + ["-F", needle]),
        ("grep -n %s-F" % ("" if exact else "-i "), ["grep", "-n"] + fold + ["-F", needle]),
    ]
    target = "NUL" if to_nul else "BENCH.TXT"
    ours = Tool("scrivora" + (" (report to NUL)" if to_nul else ""))
    tools = [ours] + [Tool(label) for label, _ in peers]
    answers = [(PROMPT_FILES, "*.C"), (PROMPT_SEARCH, needle), (PROMPT_YES_NO, "Y" if exact else "N"),
               (PROMPT_REPLACE, ""), (PROMPT_OUTPUT, target)]
    report = os.path.join(directory, "BENCH.TXT")
    report_hits_seen = None
    conditions = Conditions(options, directory, names)
    for _ in range(options.runs):
        if os.path.exists(report):
            os.remove(report)
        if ours.failure is None:
            try:
                before_run(options, directory, names)
                measured = run_scrivora(options, directory, answers)
                if to_nul:
                    hits = report_of_file_run if report_of_file_run is not None else -1
                else:
                    hits = report_hits(report)
                    report_hits_seen = hits
                ours.add(measured, hits)
            except RunFailed as failure:
                ours.failure = failure
        for tool, (_, command) in zip(tools[1:], peers):
            path = os.path.join(output, "peer.txt")
            before_run(options, directory, names)
            measured = run_peer(options, command + ["--"] + names, directory, path)
            tool.add(measured, output_lines(path))
    notes = conditions.notes()
    if to_nul:
        notes.append("Scrivora's hits for this row are those of the same search with a report file.")
    share = 100.0 * expected / description["lines"]
    ok = print_table("%s: %s, %s, \"%s\" (%.1f%% of %d lines), report to %s" % (
        describe_size(description), title, "exact case" if exact else "any case", needle, share,
        description["lines"], "NUL" if to_nul else "a file"),
        "%s, %s, %s, %s" % (describe_size(description), title, "exact" if exact else "any case",
                            "to NUL" if to_nul else "to a file"), tools, expected, summary, notes)
    if os.path.exists(report):
        os.remove(report)
    return ok, report_hits_seen


def tree_workload(options, directory, description, needle, summary):
    """A search of "**/*.c" over a nested git work tree, against rg walking the same tree
    by itself (its ignore rules, its hidden files passed over, as Scrivora's walk)."""
    key = {SPARSE: "sparse", DENSE: "dense"}[needle]
    expected = description["hits"].get(key, 0)
    output = os.path.join(options.root, "out")
    os.makedirs(output, exist_ok=True)
    peers = [
        # The directory given, as rg would search its standard input without one.
        ("rg -j1 -n -F (walking)", ["rg", "-j1", "-n", "--no-config", "-F", needle, "."]),
        ("rg -n -F (walking, %d threads)" % os.cpu_count(), ["rg", "-n", "--no-config", "-F", needle, "."]),
    ]
    ours = Tool("scrivora **/*.c")
    tools = [ours] + [Tool(label) for label, _ in peers]
    answers = [(PROMPT_FILES, "**/*.c"), (PROMPT_SEARCH, needle), (PROMPT_YES_NO, "Y"),
               (PROMPT_REPLACE, ""), (PROMPT_OUTPUT, "BENCH.TXT")]
    report = os.path.join(directory, "BENCH.TXT")
    for _ in range(options.runs):
        if os.path.exists(report):
            os.remove(report)
        if ours.failure is None:
            try:
                measured = run_scrivora(options, directory, answers)
                ours.add(measured, report_hits(report))
            except RunFailed as failure:
                ours.failure = failure
        if os.path.exists(report):
            os.remove(report)
        for tool, (_, command) in zip(tools[1:], peers):
            path = os.path.join(output, "peer.txt")
            measured = run_peer(options, command, directory, path)
            tool.add(measured, output_lines(path))
    share = 100.0 * expected / description["lines"]
    return print_table("%s in %d directories (git work tree, .gitignore files): \"%s\" (%.1f%% of %d lines)" % (
        describe_size(description), description["directories"], needle, share, description["lines"]),
        "%s, tree of %d directories" % (describe_size(description), description["directories"]),
        tools, expected, summary)


def replace_workload(options, directory, description, backups, summary):
    names = description["names"]
    expected = description["hits"].get("old", 0)
    work = os.path.join(options.out, "work")
    ours_dir = os.path.join(work, "scrivora")
    sed_dir = os.path.join(work, "sed")
    ours = Tool("scrivora")
    sed_label = "sed -i.BAK" if backups else "sed -i"
    sed = Tool(sed_label)
    answers = [(PROMPT_FILES, "*.C"), (PROMPT_SEARCH, OLD_NAME), (PROMPT_YES_NO, "Y"),
               (PROMPT_REPLACE, NEW_NAME), (PROMPT_OUTPUT, "BENCH.TXT"), (PROMPT_YES_NO, "Y" if backups else "N")]
    differing = backups_differing = missing = 0
    unequal_rewrites = []
    conditions = Conditions(options, directory, names)
    for run in range(options.runs):
        for path in (ours_dir, sed_dir):
            if os.path.exists(path):
                shutil.rmtree(path)
            os.makedirs(work, exist_ok=True)
            subprocess.run(["cp", "-a", directory, path], check=True)
            os.remove(os.path.join(path, ".corpus.json"))
        os.sync()
        if ours.failure is None:
            try:
                before_run(options, ours_dir, names)
                measured = run_scrivora(options, ours_dir, answers)
                os.sync()
                report_count = report_hits(os.path.join(ours_dir, "BENCH.TXT"))
                rewritten = lines_holding(ours_dir, names, NEW_NAME.encode())
                ours.add(measured, report_count)
                if rewritten != report_count:
                    unequal_rewrites.append("run %d: the report holds %d line numbers, the rewritten files %d "
                                            "lines with %r" % (run + 1, report_count, rewritten, NEW_NAME))
            except RunFailed as failure:
                ours.failure = failure
        command = ["sed", "-i.BAK" if backups else "-i", "s/%s/%s/g" % (OLD_NAME, NEW_NAME)]
        before_run(options, sed_dir, names)
        measured = run_peer(options, command + ["--"] + names, sed_dir, os.path.join(work, "sed.out"))
        os.sync()
        sed.add(measured, lines_holding(sed_dir, names, NEW_NAME.encode()))
        if run == options.runs - 1 and ours.failure is None:
            differing, backups_differing, missing = compare_results(directory, ours_dir, sed_dir, names, backups)
    notes = ["Scrivora's hits: the report's line numbers, checked equal to the lines of its rewritten files",
             "  holding %r; sed's: the lines of its files holding it. Each run on a fresh copy." % NEW_NAME,
             "Files left by Scrivora and by sed that differ: %d of %d%s" % (
                 differing, len(names),
                 "" if options.check_files else " (--no-check-files: not counted as a failure)")]
    notes += conditions.notes()
    if backups:
        notes.append("Scrivora's backups that differ from the files before the run: %d (%d missing)"
                     % (backups_differing, missing))
    ok = print_table("%s: replace %r with %r (%.1f%% of %d lines), report to a file, %s backups" % (
        describe_size(description), OLD_NAME, NEW_NAME, 100.0 * expected / description["lines"],
        description["lines"], "with" if backups else "without"),
        "%s, replace, %s backups" % (describe_size(description), "with" if backups else "no"),
        [ours, sed], expected, summary, notes)
    for problem in unequal_rewrites:
        print("   HITS DIFFER: " + problem)
        ok = False
    if options.check_files and (differing or (backups and backups_differing)):
        print("   FILES DIFFER")
        ok = False
    for path in (ours_dir, sed_dir):
        shutil.rmtree(path, ignore_errors=True)
    return ok


# ---------------------------------------------------------------------------------------
# The tree: the layout of bench/walk_bench.cpp (a git work tree of 1,000 leaf directories of
# 50 files, one name in ten a .o file the top .gitignore ignores, one leaf in ten a "tmp"
# directory a lower .gitignore ignores), 40,500 names of "**/*.c" to give.

TREE_LEAVES, TREE_FILES = 1000, 50
TREE_EXPECTED = TREE_LEAVES * 9 // 10 * TREE_FILES * 9 // 10


def make_tree(top):
    if os.path.exists(os.path.join(top, ".tree-made")):
        return
    if os.path.exists(top):
        shutil.rmtree(top)
    print("generating %s (%d directories of %d files)" % (top, TREE_LEAVES, TREE_FILES), flush=True)
    os.makedirs(top)
    subprocess.run(["git", "init", "-q", top], check=True)
    with open(os.path.join(top, ".gitignore"), "w") as rules:
        rules.write("*.o\nbuild/\n!keep.o\n")
    for leaf in range(TREE_LEAVES):
        first = os.path.join(top, "d%d" % (leaf // 100))
        directory = os.path.join(first, "e%d" % (leaf // 10 % 10),
                                 ("tmp" if leaf % 10 == 9 else "f") + str(leaf % 10))
        os.makedirs(directory)
        if leaf % 100 == 0:
            with open(os.path.join(first, ".gitignore"), "w") as rules:
                rules.write("tmp*/\n*.log\n")
        for number in range(TREE_FILES):
            name = "source_file_%03d.%s" % (number, "o" if number % 10 == 0 else "c")
            with open(os.path.join(directory, name), "w") as out:
                out.write("x")
    open(os.path.join(top, ".tree-made"), "w").close()


def walk_workload(options, summary):
    """The tree's walk alone against rg listing the same tree: Scrivora's row is walk_bench's
    in-process walk (no process start, no screen) and its peak size is walk_bench's, which
    makes a tree of its own under the same root. The whole run over a tree is the tree group."""
    top = os.path.join(options.root, "tree-%d" % (TREE_LEAVES * TREE_FILES))
    make_tree(top)
    scratch = os.path.join(options.out, "walk-tmp")
    os.makedirs(scratch, exist_ok=True)
    output = options.out
    names = [os.path.join(root, name) for root, _, files in os.walk(top) for name in files]
    names = [os.path.relpath(name, top) for name in names]
    warm(top, names)
    conditions = Conditions(options, top, names)
    ours = Tool("walk_bench walkTree/50")
    peers = [("rg --files -j1 -g '*.c'", ["rg", "--files", "-j1", "-g", "*.c"]),
             ("rg --files -g '*.c' (%d threads)" % os.cpu_count(), ["rg", "--files", "-g", "*.c"])]
    tools = [ours] + [Tool(label) for label, _ in peers]
    if not os.access(options.walk_bench, os.X_OK):
        ours.failure = RunFailed("no %s: build the walk_bench target" % options.walk_bench)
    for _ in range(options.runs):
        if ours.failure is None:
            before_run(options, top, names)
            path = os.path.join(output, "walk.json")
            command = [options.measure, os.path.join(output, "walk.measure"), options.walk_bench,
                       "--benchmark_filter=walkTree/50", "--benchmark_format=json", "--benchmark_min_time=0.001"]
            with open(path, "wb") as result:
                subprocess.run(command, stdout=result, env=dict(os.environ, TMPDIR=scratch), check=False)
            _, _, peak, code = read_measurement(os.path.join(output, "walk.measure"))
            try:
                with open(path) as result:
                    entry = json.load(result)["benchmarks"][0]
                seconds = entry["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1.0}[entry["time_unit"]]
                ours.add(Measured(seconds, code, peak), int(entry["files_given"]))
            except (OSError, ValueError, KeyError, IndexError):
                ours.failure = RunFailed("walk_bench: exit status %d, no result" % code)
        for tool, (_, command) in zip(tools[1:], peers):
            path = os.path.join(output, "peer.txt")
            before_run(options, top, names)
            tool.add(run_peer(options, command, top, path), output_lines(path))
    notes = conditions.notes() + [
        "Scrivora's row is the walk alone, in process, on a tree walk_bench makes under the same root;",
        "the whole run on a tree takes its place once the form takes \"**/*.c\" (see tree_workload)."]
    return print_table("tree of %d names in %d directories, \"**/*.c\" with git's ignore rules, %d to give" % (
        TREE_LEAVES * TREE_FILES, TREE_LEAVES, TREE_EXPECTED), "walk only (not a whole run)", tools,
        TREE_EXPECTED, summary, notes)


def compare_results(master, ours_dir, sed_dir, names, backups):
    differing = backups_differing = missing = 0
    listing = {entry.upper(): entry for entry in os.listdir(ours_dir)}
    for name in names:
        with open(os.path.join(ours_dir, name), "rb") as a, open(os.path.join(sed_dir, name), "rb") as b:
            if a.read() != b.read():
                differing += 1
        if backups:
            # Only a changed file gets a backup: its whole name and .BAK, as sed -i.BAK names it.
            backup = listing.get(name.upper() + ".BAK")
            if backup is None:
                with open(os.path.join(ours_dir, name), "rb") as a, open(os.path.join(master, name), "rb") as b:
                    missing += a.read() != b.read()
                continue
            with open(os.path.join(ours_dir, backup), "rb") as a, open(os.path.join(master, name), "rb") as b:
                if a.read() != b.read():
                    backups_differing += 1
    return differing, backups_differing, missing


def target_of(label):
    """The ratio a peer's row must reach: rg, with one thread or its own, 1.0; sed -i 0.5 and
    sed -i.BAK 1.0 (sed makes nothing durable). grep is shown for reference."""
    if label.startswith("rg"):
        return 1.0
    if label == "sed -i":
        return 0.5
    if label == "sed -i.BAK":
        return 1.0
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="corpora a tenth of the size, 3 runs")
    parser.add_argument("--runs", type=int, help="runs of every tool per workload (default 5, quick 3)")
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "default", "scrivora"))
    parser.add_argument("--measure", help="the measure_child helper (default: bench/ beside the binary)")
    parser.add_argument("--root", default="/var/tmp/scrivora-whole", help="where the corpora are kept")
    parser.add_argument("--only", help="comma-separated workload groups: crlf, lf, small, tree, walk, replace")
    parser.add_argument("--cache", choices=("warm", "cold"), default="warm",
                        help="warm: the corpus is read once before each workload (default); cold: the "
                             "page cache is dropped before every run of every tool (root only)")
    parser.add_argument("--walk-bench", dest="walk_bench",
                        help="the walk_bench benchmark for the tree (default: bench/ beside the binary)")
    parser.add_argument("--no-check-files", dest="check_files", action="store_false",
                        help="do not fail when Scrivora's rewritten files differ from sed's")
    options = parser.parse_args()
    options.runs = options.runs or (3 if options.quick else 5)
    options.binary = os.path.abspath(options.binary)
    options.measure = os.path.abspath(options.measure or os.path.join(
        os.path.dirname(options.binary), "bench", "measure_child"))
    if not os.access(options.measure, os.X_OK):
        sys.exit("no %s: build the measure_child target" % options.measure)
    if not os.access(options.binary, os.X_OK):
        sys.exit("no binary at %s: build it (cmake --preset default && cmake --build build/default)"
                 % options.binary)
    for tool in ("rg", "grep", "sed", "cp", "git"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    options.walk_bench = os.path.abspath(options.walk_bench or os.path.join(
        os.path.dirname(options.binary), "bench", "walk_bench"))
    known = ("crlf", "lf", "small", "tree", "walk", "replace")
    groups = options.only.split(",") if options.only else list(known)
    unknown = [group for group in groups if group not in known]
    if unknown:
        sys.exit("unknown workload group %s" % ", ".join(unknown))
    options.groups = groups
    if options.cache == "cold" and os.geteuid() != 0:
        sys.exit("--cache cold drops the page cache, which only root may do")
    os.makedirs(os.path.join(options.root, "out"), exist_ok=True)
    # Two invocations on one root share its corpora; running together, each would time the
    # other's load (and an older script overwrites the outputs in out/). The second one waits.
    lock = open(os.path.join(options.root, ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("another whole_run.py is using %s: waiting for it to end" % options.root, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    # Outputs, replacement copies and the walk's tree of this invocation only.
    options.out = tempfile.mkdtemp(prefix="run-%d-" % os.getpid(), dir=os.path.join(options.root, "out"))
    try:
        return measure(options)
    finally:
        shutil.rmtree(options.out, ignore_errors=True)


def measure(options):
    groups = options.groups
    filesystem = fs_type(options.root)
    if filesystem in ("tmpfs", "ramfs"):
        sys.exit("%s is on %s, where a flush costs nothing: give --root on a disk file system"
                 % (options.root, filesystem))

    started = time.perf_counter()
    print("Scrivora whole-run benchmark, %s mode, %d runs per tool" % ("quick" if options.quick else "full",
                                                                     options.runs))
    print("binary:      %s" % options.binary)
    load_at_start = os.getloadavg()
    print("cores:       %d (this process may use %d); %s" % (os.cpu_count(), len(os.sched_getaffinity(0)),
                                                          cpu_description()))
    print("load:        %s at the start" % load_note(load_at_start))
    print("memory:      %s" % memory_description())
    print("kernel:      %s" % os.uname().release)
    print("corpora:     %s, file system %s" % (options.root, filesystem))
    print("             %s" % statfs_description(options.root))
    print("corpus:      generator %d, seed %d (the same bytes every time)" % (GENERATOR, SEED))
    print("peers:       %s; %s; %s" % (
        subprocess.run(["rg", "--version"], capture_output=True, text=True).stdout.splitlines()[0],
        subprocess.run(["grep", "--version"], capture_output=True, text=True).stdout.splitlines()[0],
        subprocess.run(["sed", "--version"], capture_output=True, text=True).stdout.splitlines()[0]))
    print("timing:      Scrivora from the last Enter to its exit in an 80x25 pseudo-terminal; each peer")
    print("             from its start to its exit, output to a file; tools in turn, medians")
    print("page cache:  %s" % ("cold: dropped (sync; echo 3 > /proc/sys/vm/drop_caches) before every run"
                               if options.cache == "cold" else
                               "warm: the corpus read once before each workload and kept"))
    warning = busy_warning(load_at_start)
    if warning:
        print(warning)
    sys.stdout.flush()

    all_layouts = layouts(options.quick)
    ok = True
    summary = []
    for group in groups:
        layout = all_layouts.get(group)
        if group == "walk":
            ok &= walk_workload(options, summary)
            sys.stdout.flush()
            continue
        directory, description = corpus(options.root, layout)
        if group == "replace":
            warm(directory, description["names"])
            for backups in (False, True):
                ok &= replace_workload(options, directory, description, backups, summary)
            continue
        warm(directory, description["names"])
        if group == "tree":
            for needle in (SPARSE, DENSE):
                ok &= tree_workload(options, directory, description, needle, summary)
                sys.stdout.flush()
            continue
        workloads = {
            "crlf": [("sparse hits", SPARSE, True, False), ("sparse hits", SPARSE, True, True),
                     ("sparse hits", SPARSE, False, False), ("dense hits", DENSE, True, False)],
            "lf": [("sparse hits", SPARSE, True, False), ("sparse hits", SPARSE, False, False),
                   ("dense hits", DENSE, True, False)],
            "small": [("sparse hits", SPARSE, True, False), ("sparse hits", SPARSE, False, False)],
        }[group]
        file_hits = {}
        for title, needle, exact, to_nul in workloads:
            good, hits = search_workload(options, title, directory, description, needle, exact, to_nul,
                                         file_hits.get((needle, exact)), summary)
            if hits is not None:
                file_hits[(needle, exact)] = hits
            ok &= good
            sys.stdout.flush()

    print()
    print("== Summary: Scrivora's median time / the peer's (below 1.00 Scrivora is faster), against the targets")
    met = missed = 0
    for title, label, ratio in summary:
        shown = "   -   " if ratio is None else "%6.2fx" % ratio
        # The tree's row is the walk alone, in process: a ratio to show, not one to judge.
        target = None if title.startswith("walk only") else target_of(label)
        if target is None:
            verdict = "(no target)"
        elif ratio is not None and ratio <= target:
            verdict, met = "target %.1fx met" % target, met + 1
        else:
            verdict, missed = "target %.1fx NOT MET" % target, missed + 1
        print("   %s  %-30s %-22s %s" % (shown, label, verdict, title))
    print("   targets met: %d, not met: %d" % (met, missed))
    print()
    load_at_end = os.getloadavg()
    print("cores: %d; file system of %s: %s; page cache %s; %s at the start, %s at the end; total %.0f s; %s" % (
        os.cpu_count(), options.root, filesystem, options.cache, load_note(load_at_start), load_note(load_at_end),
        time.perf_counter() - started, "all hit counts agree" if ok else "SOME CHECKS FAILED"))
    for load in (load_at_start, load_at_end):
        if busy_warning(load):
            print(busy_warning(load))
            break
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
