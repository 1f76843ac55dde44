// A file's new text, written into an unnamed temporary beside it while the file is read, the
// backup (the file's whole name and ".BAK", made only for a file that changed) and the commit
// that renames the new text over the file.
#pragma once

#include "files/Files.h"
#include "job/SearchJob.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace FileRewrite {

// The extensions of the old system's rewrite files and of backups: a wildcard never reaches
// a name ending in either.
constexpr std::string_view rewriteExtension = ".OLD";
constexpr std::string_view backupExtension = ".BAK";

// Takes what it needs of the job (the report's name, keepBackups) and notes the file's state.
// The new text goes to a temporary beside the file, made once there is enough of it to write
// or at the commit; it leaves no name behind, also when the run is killed. baseName is the old
// system's and no longer used: the backup's name is the file's whole host name and ".BAK"
// (main.c.BAK). The backup itself is made at the commit, from the file as it still is then: its
// text from before the run.
void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName);
// The same for a file whose status the caller has just taken (Files::statusOf, a file): its
// state is taken from that status instead of another look.
void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName,
           const Files::Status& file);

// Appends one line and its end (the end it had in the file: "\r\n", "\n", "\r" or none)
// to the new text.
void writeLine(std::string_view lineText, std::string_view lineEnd);

// Appends the bytes the reader handed back after the text (the short record's Ctrl-Z and
// what follows it) unchanged, as the new text's last bytes.
void writeTail(std::string_view tail);

// After the file was read, when file.fileChanged: makes the backup when asked (only then, and
// only while the file is as begin found it), then puts the new text in the file's place. A
// file without a changed line, and one that held a zero byte (file.heldZeroByte, no text), is
// not touched and gets no backup: its new text is dropped with its temporary. A backup name
// that is anything but a regular file (a link, a directory, a FIFO) ends the run before the
// file is touched ("File exists"), as does any failure of the backup; a failed commit ends
// it naming the file, which keeps its old text.
//
// While commits are gathered (gatherCommits), the backup and the new text are written but
// their renames wait, with those of other files, for one flush of the file system
// (finishCommits, or a batch grown to its bound): a backup is on disk before its file is
// renamed over, and a flush that fails renames nothing of its batch. A file with several hard
// links is never gathered: the batch is finished first and it is written in place at once,
// after its old text is on disk in a kept copy (and its backup). Returns the host file
// (device, inode) the file will be once its commit is made, or (0, 0) when none waits.
std::pair<std::uint64_t, std::uint64_t> commit(const RunFile& file);

// Gathers the commits of the files that follow (on), or makes each at once (off, the default).
void gatherCommits(bool on);

// Makes every waiting commit, in order: one flush of the file system for their new content
// and backups, then their renames, then one more flush, so that every commit is on disk.
// A failure ends the run, naming the first file it concerns, after the other renames are
// made; a failed flush of the new content renames nothing.
void finishCommits();

// The name of the current file's backup (after begin; made only with backups, for a
// changed file, at the commit).
const std::string& backupName();

// A file the run writes (the report, the work file, the settings, a backup): the run never
// reads it, and never writes a backup under its name.
// A name that reaches no host file notes nothing.
void noteOwnFile(std::string_view name);
// True when the host file (device and inode, as Files::statusOf gives them) is one of those.
bool isOwnFile(std::uint64_t device, std::uint64_t inode);

// Forgets the current file.
void reset();

// Forgets the run's own files too: a new run begins.
void forgetRun();

} // namespace FileRewrite
