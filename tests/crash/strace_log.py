"""Reads the log that `strace -f -yy -xx` writes: one Call per finished system call.

With -xx every string and every path after a descriptor (3</dir/name>) is printed as \\xHH
bytes, so an argument list splits at top-level commas without any guessing about escapes.
"""
import re
from dataclasses import dataclass, field

# "PID name(args) = result" with an optional " (INJECTED)" and error text after the result.
LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+|\?)(?:<([^>]*)>)?(.*)$")
UNFINISHED = re.compile(r"^(\d+)\s+(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. [a-z0-9_]+ resumed>(.*)$")
HEX = re.compile(r"\\x([0-9a-fA-F]{2})")


@dataclass
class Arg:
    text: str  # the argument as printed
    path: str = None  # the path a descriptor stands for (-yy), or a quoted string, decoded
    fd: int = None  # the descriptor number, AT_FDCWD as -100
    data: bytes = None  # a quoted string's bytes (several for an iovec array, joined)


@dataclass
class Call:
    index: int  # position in the log, counted from 0
    pid: int
    name: str
    args: list
    result: int  # None when the call did not return (killed)
    result_path: str = None  # the path of a returned descriptor
    injected: bool = False
    error: str = ""  # ENOSPC, EIO, ... when the call failed
    occurrence: int = 0  # the how-manieth call of this name in this process, from 1

    def ok(self):
        return self.result is not None and self.result >= 0


def unhex(text):
    return HEX.sub(lambda m: chr(int(m.group(1), 16)), text).encode("latin-1")


def split_args(text):
    """Splits at commas outside quotes and brackets."""
    parts, depth, quoted, start = [], 0, False, 0
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "{[<(":
            depth += 1
        elif c in "}]>)":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


# A descriptor and its path; a file without a name left (O_TMPFILE, or removed while open)
# is printed with " (deleted)" or "(deleted)" after it.
FD = re.compile(r"^(-?\d+|AT_FDCWD)<(.*)>(?:\s*\(deleted\))?$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def parse_arg(text):
    arg = Arg(text)
    m = FD.match(text)
    if m:
        arg.fd = -100 if m.group(1) == "AT_FDCWD" else int(m.group(1))
        arg.path = unhex(m.group(2)).decode("latin-1")
        return arg
    strings = QUOTED.findall(text)
    if strings:
        arg.data = b"".join(unhex(s) for s in strings)
        arg.path = arg.data.decode("latin-1")
    return arg


def parse(log_text):
    """The finished calls of a log, in order, each with its occurrence count."""
    pending, calls, counts = {}, [], {}
    for raw in log_text.splitlines():
        m = UNFINISHED.match(raw)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = RESUMED.match(raw)
        if m:
            raw = m.group(1) + " " + pending.pop(m.group(1), "") + m.group(2)
        m = LINE.match(raw)
        if not m:
            continue
        pid, name = int(m.group(1)), m.group(2)
        result = None if m.group(4) == "?" else int(m.group(4))
        tail = m.group(6)
        error = re.search(r"\b(E[A-Z0-9]+)\b", tail)
        call = Call(len(calls), pid, name, [parse_arg(a) for a in split_args(m.group(3))], result,
                    unhex(m.group(5)).decode("latin-1") if m.group(5) is not None else None,
                    "(INJECTED)" in tail, error.group(1) if error and result is not None and result < 0 else "")
        counts[(pid, name)] = counts.get((pid, name), 0) + 1
        call.occurrence = counts[(pid, name)]
        calls.append(call)
    return calls
