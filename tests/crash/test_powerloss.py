"""The power-loss checker on hand-made traces: two faulty ways of replacing a file and the right
ones, each as strace -f -yy -xx would log them."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import powerloss  # noqa: E402
import strace_log  # noqa: E402

OLD = powerloss.FileState(b"10 count\r\n", 0o644)
NEW = powerloss.FileState(b"10 count2\r\n", 0o644)


def hexed(text):
    """A readable trace with its strings and descriptor paths written as -xx writes them."""
    def to_hex(chunk):
        return "".join(f"\\x{b:02x}" for b in chunk.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    text = re.sub(r'"([^"]*)"', lambda m: '"' + to_hex(m.group(1)) + '"', text)
    return re.sub(r"<(/[^>]*)>", lambda m: "<" + to_hex(m.group(1)) + ">", text)


def run(trace, files=None, done=("/w/main.bas",), backups=None):
    disk = powerloss.Disk("/w", {"main.bas": OLD})
    expect = files or {"/w/main.bas": powerloss.Expect(OLD, NEW)}
    return powerloss.check(strace_log.parse(hexed(trace)), disk, expect, backups, done)


COPY_START = """\
7 openat(AT_FDCWD</w>, "main.bas", O_RDONLY|O_CLOEXEC) = 3</w/main.bas>
7 read(3</w/main.bas>, "10 count\\r\\n", 65536) = 10
7 openat(AT_FDCWD</w>, "./.tmp-1", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 4</w/.tmp-1>
7 write(4</w/.tmp-1>, "10 count2\\r\\n", 11) = 11
7 fchmod(4</w/.tmp-1>, 0644) = 0
"""
FLUSH_FILE = "7 fsync(4</w/.tmp-1>) = 0\n7 close(4</w/.tmp-1>) = 0\n"
RENAME = '7 rename("./.tmp-1", "main.bas") = 0\n'
FLUSH_DIRECTORY = """\
7 openat(AT_FDCWD</w>, ".", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5</w>
7 fsync(5</w>) = 0
7 close(5</w>) = 0
"""


class FaultyTraces(unittest.TestCase):
    def test_rename_before_the_flush_leaves_an_empty_file(self):
        report = run(COPY_START + RENAME + FLUSH_FILE + FLUSH_DIRECTORY)
        self.assertIsNotNone(report.failure)
        self.assertIn("after call 5 (rename, #1 of pid 7)", report.failure)
        self.assertIn("leaves b'' mode 600", report.failure)

    def test_directory_never_flushed_loses_a_file_shown_as_done(self):
        report = run(COPY_START + FLUSH_FILE + RENAME + "7 exit_group(0) = ?\n")
        self.assertIsNotNone(report.failure)
        self.assertIn("/w/main.bas is shown as done", report.failure)
        self.assertIn("leaves b'10 count\\r\\n'", report.failure)

    def test_mode_set_after_the_flush_can_be_lost(self):
        trace = COPY_START.replace("7 fchmod(4</w/.tmp-1>, 0644) = 0\n", "") + FLUSH_FILE.replace(
            "7 close", "7 fchmod(4</w/.tmp-1>, 0644) = 0\n7 close") + RENAME + FLUSH_DIRECTORY
        report = run(trace)
        self.assertIsNotNone(report.failure)
        self.assertIn("mode 600", report.failure)

    def test_backup_opened_with_truncation_and_never_flushed(self):
        trace = """\
7 openat(AT_FDCWD</w>, "MAIN.BAK", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 3</w/MAIN.BAK>
7 write(3</w/MAIN.BAK>, "10 count\\r\\n", 10) = 10
"""
        report = run(trace, done=(), backups={"/w/MAIN.BAK": OLD})
        self.assertIn("backup /w/MAIN.BAK", report.failure)


class RightTraces(unittest.TestCase):
    def test_flush_rename_flush_directory(self):
        report = run(COPY_START + FLUSH_FILE + RENAME + FLUSH_DIRECTORY)
        self.assertIsNone(report.failure, report.failure)
        self.assertGreater(report.states, 10)

    def test_unnamed_temporary_linked_then_renamed_then_syncfs(self):
        trace = """\
7 openat(AT_FDCWD</w>, ".", O_RDWR|O_TMPFILE|O_CLOEXEC, 0600) = 4</w/#123 (deleted)>
7 write(4</w/#123 (deleted)>, "10 count2\\r\\n", 11) = 11
7 fchmod(4</w/#123 (deleted)>, 0644) = 0
7 syncfs(4</w/#123 (deleted)>) = 0
7 linkat(4</w/#123 (deleted)>, "", AT_FDCWD</w>, ".scrivora-tmp", AT_EMPTY_PATH) = 0
7 renameat2(AT_FDCWD</w>, ".scrivora-tmp", AT_FDCWD</w>, "main.bas", 0) = 0
7 syncfs(4</w/main.bas>) = 0
"""
        report = run(trace)
        self.assertIsNone(report.failure, report.failure)

    def test_unnamed_temporary_flushed_through_its_deleted_descriptor(self):
        # As strace 6 logs an O_TMPFILE descriptor: "(deleted)" after the path. The fsync,
        # the data and the attributes all reach the file named by linkat through /proc.
        attrs = (("user.note", b"kept"),)
        old, new = powerloss.FileState(OLD.data, 0o644, attrs), powerloss.FileState(NEW.data, 0o644, attrs)
        start = """\
7 openat(AT_FDCWD</w>, ".", O_WRONLY|O_CLOEXEC|O_TMPFILE, 0600) = 5</w/#123>(deleted)
7 write(5</w/#123>(deleted), "10 count2\\r\\n", 11) = 11
7 fchmod(5</w/#123>(deleted), 0644) = 0
7 fsetxattr(5</w/#123>(deleted), "user.note", "kept", 4, 0) = 0
"""
        flush = "7 fsync(5</w/#123>(deleted)) = 0\n"
        name = {
            "proc": '7 linkat(AT_FDCWD</w>, "/proc/self/fd/5", AT_FDCWD</w>, "./.scrivora-copy-a", AT_SYMLINK_FOLLOW) = 0\n',
            "empty path": '7 linkat(5</w/#123>(deleted), "", AT_FDCWD</w>, "./.scrivora-copy-a", AT_EMPTY_PATH) = 0\n',
        }
        finish = '7 rename("./.scrivora-copy-a", "main.bas") = 0\n' + FLUSH_DIRECTORY

        def check(trace):
            disk = powerloss.Disk("/w", {"main.bas": old})
            return powerloss.check(strace_log.parse(hexed(trace)), disk,
                                   {"/w/main.bas": powerloss.Expect(old, new)}, done=("/w/main.bas",))

        for how, link in name.items():
            with self.subTest(how):
                right = check(start + flush + link + finish)
                self.assertIsNone(right.failure, right.failure)
                wrong = check(start + link + finish + flush)
                self.assertIn("(rename, #1 of pid 7)", wrong.failure)
                self.assertIn("leaves b''", wrong.failure)

    def test_hard_linked_file_written_in_place_after_its_kept_copy(self):
        twin = powerloss.Inode("file", OLD)
        disk = powerloss.Disk("/w", {"main.bas": twin, "main.lnk": twin})
        expect = {"/w/main.bas": powerloss.Expect(OLD, NEW, kept_names=("MAIN.BAK",)),
                  "/w/main.lnk": powerloss.Expect(OLD, NEW, kept_names=("MAIN.BAK",))}
        keep = """\
7 openat(AT_FDCWD</w>, ".tmp-2", O_RDWR|O_CREAT|O_EXCL, 0600) = 4</w/.tmp-2>
7 write(4</w/.tmp-2>, "10 count\\r\\n", 10) = 10
7 fsync(4</w/.tmp-2>) = 0
7 rename(".tmp-2", "MAIN.BAK") = 0
"""
        write_in_place = """\
7 openat(AT_FDCWD</w>, "main.bas", O_WRONLY|O_CLOEXEC) = 3</w/main.bas>
7 pwrite64(3</w/main.bas>, "10 count2", 9, 0) = 9
7 pwrite64(3</w/main.bas>, "\\r\\n", 2, 9) = 2
7 fsync(3</w/main.bas>) = 0
"""
        right = powerloss.check(strace_log.parse(hexed(keep + FLUSH_DIRECTORY + write_in_place)),
                                disk, expect, done=("/w/main.bas", "/w/main.lnk"))
        self.assertIsNone(right.failure, right.failure)
        twin = powerloss.Inode("file", OLD)
        disk = powerloss.Disk("/w", {"main.bas": twin, "main.lnk": twin})
        wrong = powerloss.check(strace_log.parse(hexed(keep + write_in_place)), disk, expect)
        self.assertIn("neither old nor new", wrong.failure)


class Parsing(unittest.TestCase):
    def test_unfinished_call_is_joined_with_its_end(self):
        calls = strace_log.parse(hexed(
            '7 write(4</w/x>, "ab", 2 <unfinished ...>\n8 getpid() = 8\n7 <... write resumed>) = 2\n'))
        self.assertEqual([c.name for c in calls], ["getpid", "write"])
        self.assertEqual(calls[1].args[1].data, b"ab")
        self.assertEqual(calls[1].args[0].path, "/w/x")

    def test_injected_error_is_marked(self):
        calls = strace_log.parse(hexed('7 fsync(4</w/x>) = -1 EIO (Input/output error) (INJECTED)\n'))
        self.assertTrue(calls[0].injected)
        self.assertEqual(calls[0].error, "EIO")
        self.assertFalse(calls[0].ok())


if __name__ == "__main__":
    unittest.main()
