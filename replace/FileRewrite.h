// A file's new text, written into an unnamed temporary beside it while the file is read, the
// backup (the file's whole name and ".BAK", made only for a file that changed) and the commit
// that renames the new text over the file. One FileRewrite serves one run: it holds the file
// being rewritten, the run's own files and the commits that wait for one flush together.
#pragma once

#include "durable/CommitBatch.h"
#include "durable/FileReplace.h"
#include "durable/Journal.h"
#include "files/Files.h"
#include "host/FileId.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/LineRewriter.h"
#include "replace/NewText.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class FileRewrite : public LineRewriter::RewriteOutput {
  public:
    // The extensions of the old system's rewrite files and of backups: a wildcard never
    // reaches a name ending in either.
    static constexpr std::string_view rewriteExtension = ".OLD";
    static constexpr std::string_view backupExtension = ".BAK";

    FileRewrite();
    FileRewrite(FileRewrite&&) noexcept;
    FileRewrite& operator=(FileRewrite&&) noexcept;
    ~FileRewrite();

    // Takes what it needs of the job (the report's name, keepBackups) and notes the file's
    // state. The new text goes to a temporary beside the file, made once there is enough of
    // it to write or at the commit; it leaves no name behind, also when the run is killed.
    // The backup's name is the file's whole host name and ".BAK" (main.c.BAK); the backup
    // itself is made at the commit, from the file as it still is then: its text from before
    // the run.
    void begin(const SearchJob& job, std::string_view fileName);
    // The same for a file whose status the caller has just taken (Files::statusOf, a file):
    // its state is taken from that status instead of another look.
    void begin(const SearchJob& job, std::string_view fileName, const Files::Status& file);

    // Appends one line and its end (the end it had in the file: "\r\n", "\n", "\r" or none)
    // to the new text.
    void writeLine(std::string_view lineText, std::string_view lineEnd) override;

    // One line of the file as it was read, its end included: with a journal and backups, its
    // old text is hashed from these and the tail.
    void readLine(std::string_view lineText, std::string_view lineEnd) {
        text.readLine(lineText, lineEnd);
    }

    // Where the run's commits are recorded before their renames (none: not recorded). Every
    // committed file is noted there; with backups, with the entry that takes it back.
    void keepJournal(Journal::Writer* writer) { journal = writer; }
    // Whether a file's new text takes the hashes of its old and new text, for the journal.
    NewText::Hashes hashesTaken(const SearchJob& job) const {
        return journal != nullptr && job.keepBackups == BackupRule::keep ? NewText::Hashes::taken
                                                                         : NewText::Hashes::none;
    }

    // Appends the bytes the reader handed back after the text (the short record's Ctrl-Z and
    // what follows it) unchanged, as the new text's last bytes.
    void writeTail(std::string_view tail);

    // Takes, after begin, the new text a worker wrote of the file (read and rewritten ahead of
    // its turn) in place of any written here; commit then commits it.
    void takeWritten(NewText written);

    // After the file was read, when file.fileChanged: makes the backup when asked (only then,
    // and only while the file is as begin found it), then puts the new text in the file's
    // place. A file without a changed line, and one that held a zero byte (file.heldZeroByte,
    // no text), is not touched and gets no backup: its new text is dropped with its
    // temporary. A backup name that is anything but a regular file (a link, a directory, a
    // FIFO) ends the run before the file is touched ("File exists"), as does any failure of
    // the backup; a failed commit ends it naming the file, which keeps its old text.
    //
    // While commits are gathered (gatherCommits), the backup and the new text are written but
    // their renames wait, with those of other files, for one flush of the file system
    // (finishCommits, or a batch grown to its bound): a backup is on disk before its file is
    // renamed over, and a flush that fails renames nothing of its batch. A file with several
    // hard links is never gathered: the batch is finished first and it is written in place at
    // once, after its old text is on disk in a kept copy (and its backup). Returns the host
    // file the file will be once its commit is made, or none when none waits.
    FileId commit(const RunFile& file);

    // The batch the run's commits share: where workers' temporaries have their directory's
    // stale ones looked for first (FileReplace::lookForStale).
    CommitBatch& commits() { return *batch; }

    // Gathers the commits of the files that follow (on), or makes each at once (off, the
    // default).
    void gatherCommits(bool on);

    // Makes every waiting commit, in order: one flush of the file system for their new
    // content and backups, then their renames, then one more flush, so that every commit is
    // on disk. A failure ends the run, naming the first file it concerns, after the other
    // renames are made; a failed flush of the new content renames nothing.
    void finishCommits();

    // The name of the current file's backup (after begin; made only with backups, for a
    // changed file, at the commit).
    const std::string& backupName() const { return currentBackupName; }

    // A file the run writes (the report, the work file, the settings, a backup): the run
    // never reads it, and never writes a backup under its name. A name that reaches no host
    // file notes nothing.
    void noteOwnFile(std::string_view name);
    // True when the host file is one of those.
    bool isOwnFile(FileId file) const { return ownFiles.count(file) != 0; }

  private:
    // A file whose backup and new content are written and wait for their renames.
    struct Waiting {
        std::string fileName;
        std::string backupName;
        FileReplace::Pending backup; // empty without a backup
        FileReplace::Pending file;   // empty when the file keeps its text
    };

    void beginWith(const SearchJob& job, std::string_view fileName,
                   const FileReplace::State& state);
    void dropCurrentFile();
    bool isTaken(const std::string& name, const HostNames::Resolved& resolved);
    void makeBackup(std::string_view fileName, FileReplace::Pending* gathered);
    void makeWaitingCommits();
    void commitWaiting(Waiting& one, std::optional<RunError::Failure>& first);
    FileId wait(Waiting staged, std::string_view fileName);
    void record(const std::string& fileName, FileId file, std::uint64_t newText,
                const FileReplace::Pending& backup);
    void flushJournal(std::string_view fileName, const std::set<dev_t>& flushedNext = {});
    void commitBackupAlone(FileReplace::Pending& backup, std::string_view fileName);

    // The file being read, as the run names it, and its backup's name: the file's directory
    // part, its host name and ".BAK".
    std::string currentFileName;
    std::string currentBackupName;
    // The new text: an unnamed temporary beside the file, made only once the text is large
    // enough to write or the file is committed, so a small file without a hit costs nothing
    // beside it.
    NewText text;
    // What begin took from the job: where the report goes, and whether backups are made.
    bool printerMode = false;
    std::string outputTarget;
    bool keepBackups = false;
    // The file as it was when begin looked at it, before the backup: it is replaced only while
    // it is still so, or another program's change to it would be lost.
    FileReplace::State fileState;
    // The backup made of the file in this commit, which then holds its old text on disk.
    std::string madeBackup;
    // The host files this run writes.
    std::set<FileId> ownFiles;
    bool gathering = false;
    std::vector<Waiting> waiting;
    std::uint64_t waitingBytes = 0;
    // The journal; the current file's new text takes the hashes of its old and new text for it.
    Journal::Writer* journal = nullptr;
    bool backupExisted = false;
    std::string currentHostPath; // absolute, for the journal
    // Held apart, so that the pending commits' link to it survives a move of the rewrite.
    std::unique_ptr<CommitBatch> batch;
};
