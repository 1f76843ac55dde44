// The rewrite file (baseName.OLD, holding the new text), the backup (baseName.BAK) and the
// commit that copies the rewrite file over the file that was read.
#pragma once

#include "job/SearchJob.h"
#include "platform/Files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace FileRewrite {

// The extensions of the rewrite file and the backup.
constexpr std::string_view rewriteExtension = ".OLD";
constexpr std::string_view backupExtension = ".BAK";
// The rewrite file of a file that is itself named baseName.OLD: writing the new text under
// the file's own name would empty it before it is read. Removed once the file is done.
constexpr std::string_view spareRewriteExtension = ".$$$";

// Takes what it needs of the job (the report's name, keepBackups), gives the file its
// rewrite and backup names, notes the file's state and creates the rewrite file. The names are
// baseName.OLD and baseName.BAK unless this run made or writes a file of that name already
// (MAIN.CPP after MAIN.C): then fileName.OLD and fileName.BAK. The backup itself is made at
// the commit, from the file as it still is then: its text from before the run.
void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName);
// The same for a file whose status the caller has just taken (Files::statusOf, a file): its
// state is taken from that status instead of another look.
void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName,
           const Files::Status& file);

// Appends one line and its end (the end it had in the file: "\r\n", "\n", "\r" or none)
// to the rewrite file.
void writeLine(std::string_view lineText, std::string_view lineEnd);

// Appends the bytes the reader handed back after the text (the short record's Ctrl-Z and
// what follows it) unchanged, as the rewrite file's last bytes.
void writeTail(std::string_view tail);

// After the file was read: makes the backup when asked, then copies the rewrite file over
// file.fileName when file.fileChanged, both only while the file is as begin found it. A file
// that held a zero byte (file.heldZeroByte) is no text: it gets no backup, is never replaced, and
// its rewrite file is removed. A failed copy ends the run, naming the file (which keeps its old
// text) and the rewrite file (the new text).
//
// While commits are gathered (gatherCommits), the backup and the copy are written but their
// renames wait, with those of other files, for one flush of the file system (finishCommits,
// or a batch grown to its bound): a backup is on disk before its file is renamed over, and
// a flush that fails renames nothing of its batch. A file with several hard links is never
// gathered: the batch is finished first and it is done at once. Returns the host file
// (device, inode) the file will be once its commit is made, or (0, 0) when none waits.
std::pair<std::uint64_t, std::uint64_t> commit(const RunFile& file);

// Gathers the commits of the files that follow (on), or makes each at once (off, the default).
void gatherCommits(bool on);

// Makes every waiting commit, in order: one flush of the file system for their new content
// and backups, then their renames, then one more flush, so that every commit is on disk.
// A failure ends the run, naming the first file it concerns, after the other renames are
// made; a failed flush of the new content renames nothing.
void finishCommits();

// The name the current file's new text is written under (after begin).
const std::string& rewriteName();

// The name of the current file's backup (after begin; made only with backups at commit).
const std::string& backupName();

// A file the run writes (the report, the work file, the settings, a rewrite file or backup):
// the run never reads it, and never writes another file's rewrite or backup under its name.
// A name that reaches no host file notes nothing.
void noteOwnFile(std::string_view name);
// True when the host file (device and inode, as Files::statusOf gives them) is one of those.
bool isOwnFile(std::uint64_t device, std::uint64_t inode);

// Forgets the current file.
void reset();

// Forgets the run's own files too: a new run begins.
void forgetRun();

} // namespace FileRewrite
