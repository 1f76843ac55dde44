#include "replace/FileRewrite.h"

#include "durable/FileCopy.h"
#include "durable/FileReplace.h"
#include "files/Files.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "rules/DosText.h"

#include <sys/stat.h>
#include <utility>

namespace {

// A batch holds at most so many files and bytes: few open descriptors, little unflushed work.
constexpr std::size_t batchFiles = 64;
constexpr std::uint64_t batchBytes = 64ull * 1024 * 1024;

// A DOS name as compared: upper case, one kind of directory separator.
std::string comparable(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        c = c == '/' ? '\\' : DosText::upper(c);
    }
    return result;
}

// The directory part of a name as the run gives it, up to and including its last separator.
std::string_view directoryPart(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/:");
    return separator == std::string_view::npos ? std::string_view{} : name.substr(0, separator + 1);
}

// The absolute host path of the file a run's name reaches.
std::string hostPathOf(std::string_view fileName, const std::string& directory) {
    std::string path = HostNames::resolve(fileName).hostPath;
    if (!path.starts_with('/')) {
        path = directory + (directory.ends_with('/') ? "" : "/") + path;
    }
    return path;
}

// Ends the run with the failure and what became of the user's files.
[[noreturn]] void raiseWithOutcome(RunError::Failure failure, const std::string& outcome) {
    failure.detail = failure.detail.empty() ? outcome : failure.detail + "; " + outcome;
    throw failure;
}

// The same for the copy's failure.
[[noreturn]] void raiseWithOutcome(const FileReplace::Result& failure, const std::string& outcome) {
    raiseWithOutcome(FileReplace::failureOf(failure), outcome);
}

// The words for a failed backup.
std::string backupOutcome(std::string_view fileName) {
    return "backup of " + std::string(fileName) + " failed; " + std::string(fileName) +
           " unchanged";
}

// The words for a failed commit of the new text.
std::string replaceOutcome(const FileReplace::Result& copied) {
    // Another program's change is kept as it stands; the file is no longer the old text.
    return copied.kind == FileReplace::Kind::changedWhileRead ? "left as it is" : "unchanged";
}

// The run error of a failed result, with the words of what became of the file.
RunError::Failure failureWith(const FileReplace::Result& done, std::string detail) {
    RunError::Failure failure = FileReplace::failureOf(done);
    failure.detail = std::move(detail);
    return failure;
}

} // namespace

FileRewrite::FileRewrite() : batch(std::make_unique<CommitBatch>()) {}
FileRewrite::FileRewrite(FileRewrite&&) noexcept = default;
FileRewrite& FileRewrite::operator=(FileRewrite&&) noexcept = default;
FileRewrite::~FileRewrite() = default;

// True when a backup under name would overwrite a file this run wrote itself, or write where
// the report goes.
bool FileRewrite::isTaken(const std::string& name, const HostNames::Resolved& resolved) {
    if (!printerMode && comparable(name) == comparable(outputTarget)) {
        return true;
    }
    // A backup waiting for its rename is no host file under its name yet.
    for (const Waiting& one : waiting) {
        if (!one.backupName.empty() && comparable(one.backupName) == comparable(name)) {
            return true;
        }
    }
    const Files::Status status = Files::statusOfPath(resolved.hostPath);
    return status.kind == Files::Kind::file && isOwnFile(FileId{status.device, status.inode});
}

// Copies fileName to its backup, or with gathered only writes the copy, left waiting there.
// The backup's name is the system's own: never followed through a link, and one that is no
// regular file ends the run before the file is touched.
void FileRewrite::makeBackup(std::string_view fileName, FileReplace::Pending* gathered) {
    // A name that is written is found only as written: the backup's name is looked up once,
    // without a search of its directory for another spelling of it.
    HostNames::Resolved target;
    try {
        target = HostNames::resolve(currentBackupName, HostNames::Use::write);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, backupOutcome(fileName));
    }
    if (isTaken(currentBackupName, target)) {
        RunError::raise(RunError::Kind::fileExists, currentBackupName,
                        std::string(fileName) + " unchanged");
    }
    FileReplace::Request request{currentBackupName, nullptr, {}, true};
    request.batch = batch.get();
    request.resolved = &target;
    FileReplace::Result copied;
    try {
        copied = gathered != nullptr ? FileReplace::copyGathered(fileName, request, *gathered)
                                     : FileReplace::copy(fileName, request);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, backupOutcome(fileName));
    }
    if (copied.kind == FileReplace::Kind::fileExists) {
        raiseWithOutcome(copied, std::string(fileName) + " unchanged");
    }
    if (!copied.ok()) {
        raiseWithOutcome(copied, backupOutcome(fileName));
    }
    madeBackup = currentBackupName;
}

// One waiting file's commits: its backup's rename, then its file's. A failure is kept in
// first (the first one only) and ends this file's commits.
void FileRewrite::commitWaiting(Waiting& one, std::optional<RunError::Failure>& first) {
    const auto keep = [&first](RunError::Failure failure) {
        if (!first) {
            first = std::move(failure);
        }
    };
    try {
        const bool apart = !FileReplace::sameDirectory(one.backup, one.file);
        if (FileReplace::Result done = FileReplace::commit(one.backup); !done.ok()) {
            // Without its backup on disk the file is not renamed over.
            keep(failureWith(done, backupOutcome(one.fileName)));
            return;
        }
        if (apart) {
            // The backup's directory is not the file's: its rename goes to disk first.
            if (FileReplace::Result done = batch->flushCommitted(); !done.ok()) {
                RunError::Failure failure = failureWith(done, replaceOutcome(done));
                failure.name = one.fileName;
                keep(std::move(failure));
                return;
            }
        }
        if (FileReplace::Result done = FileReplace::commit(one.file); !done.ok()) {
            keep(failureWith(done, replaceOutcome(done)));
        }
    } catch (RunError::Failure& failure) {
        keep(std::move(failure));
    }
}

// Makes the waiting commits: one flush for their new content and backups, then in order each
// backup's rename and its file's. The first failure ends the run once the others are made.
void FileRewrite::makeWaitingCommits() {
    std::vector<Waiting> made = std::exchange(waiting, {});
    waitingBytes = 0;
    if (made.empty()) {
        return;
    }
    // flushGathered takes a span of Pending: the batch's are moved into one row and back.
    std::vector<FileReplace::Pending> row;
    row.reserve(2 * made.size());
    for (Waiting& one : made) {
        row.push_back(std::move(one.backup));
        row.push_back(std::move(one.file));
    }
    // Every entry of the batch is on disk before the first of its renames: an append shares
    // the batch's flush when the journal is on a file system the batch flushes.
    std::set<dev_t> devices;
    for (const FileReplace::Pending& one : row) {
        if (const FileId written = FileReplace::identityOf(one); !written.none()) {
            devices.insert(written.device);
        }
    }
    flushJournal(made.front().fileName, devices);
    if (FileReplace::Result flushed = FileReplace::flushGathered(row); !flushed.ok()) {
        // Nothing of the batch is renamed: every file keeps its old text.
        flushed.name = made.front().fileName;
        raiseWithOutcome(flushed, "unchanged");
    }
    for (std::size_t k = 0; k < made.size(); ++k) {
        made[k].backup = std::move(row[2 * k]);
        made[k].file = std::move(row[2 * k + 1]);
    }
    std::optional<RunError::Failure> first;
    for (Waiting& one : made) {
        commitWaiting(one, first);
    }
    if (FileReplace::Result flushed = batch->flushCommitted(); !flushed.ok() && !first) {
        first = FileReplace::failureOf(flushed);
    }
    if (first) {
        throw *first;
    }
}

// begin, with the file's state as found: its identity for the own-file checks, its state for
// the commit.
void FileRewrite::beginWith(const SearchJob& job, std::string_view fileName,
                            const FileReplace::State& state) {
    dropCurrentFile();
    printerMode = job.printerMode;
    outputTarget = job.outputTarget;
    keepBackups = job.keepBackups == BackupRule::keep;
    fileState = state;
    // Beside the file, under its whole name as the host spells it: no two files of a
    // directory share a backup, in one run or across runs.
    currentBackupName = std::string(directoryPart(fileName))
                            .append(FileReplace::hostNameOf(fileName))
                            .append(backupExtension);
    currentFileName = std::string(fileName);
    text.start(fileName, batch.get(), NewText::Stale::byBatch, hashesTaken(job));
}

void FileRewrite::begin(const SearchJob& job, std::string_view fileName) {
    beginWith(job, fileName, FileCopy::stateOf(fileName));
}

void FileRewrite::begin(const SearchJob& job, std::string_view fileName,
                        const Files::Status& file) {
    FileReplace::State state;
    if (file.kind == Files::Kind::file) {
        state.exists = true;
        state.id = FileId{file.device, file.inode};
        state.size = file.size;
        state.modifiedSeconds = file.modifiedSeconds;
        state.modifiedNanoseconds = file.modifiedNanoseconds;
        state.changedSeconds = file.changedSeconds;
        state.changedNanoseconds = file.changedNanoseconds;
        state.links = file.links;
    }
    beginWith(job, fileName, state);
}

void FileRewrite::writeLine(std::string_view lineText, std::string_view lineEnd) {
    text.writeLine(lineText, lineEnd);
}

void FileRewrite::writeTail(std::string_view tail) {
    text.writeTail(tail);
}

void FileRewrite::takeWritten(NewText written) {
    text = std::move(written);
}

FileId FileRewrite::commit(const RunFile& file) {
    const std::string_view fileName = file.fileName;
    if (file.heldZeroByte || !file.fileChanged) {
        // Not touched: no backup, and the new text (no text, or the file's own) goes with its
        // temporary, which never had a name.
        dropCurrentFile();
        return {};
    }
    text.writeOut();
    // A file with several hard links is written in place once its old text is on disk under
    // its backup's name: the waiting commits are made first, and its own at once.
    const bool inPlace = fileState.links > 1;
    if (inPlace) {
        makeWaitingCommits();
    }
    Waiting staged;
    const bool gathered = gathering && !inPlace;
    if (keepBackups) {
        // Made only now, after the read, from the file as begin found it: so the backup is
        // still the text from before the run.
        if (!sameVersion(FileCopy::stateOf(fileName), fileState)) {
            RunError::Failure changed;
            changed.kind = RunError::Kind::changedWhileRead;
            changed.name = fileName;
            raiseWithOutcome(changed, "left as it is");
        }
        if (journal != nullptr) {
            currentHostPath = hostPathOf(fileName, journal->directory());
            struct stat status {};
            backupExisted =
                ::lstat((currentHostPath + std::string(backupExtension)).c_str(), &status) == 0;
        }
        // With a journal, a backup's rename waits for its entry, also for a file committed
        // alone.
        makeBackup(fileName, gathered || journal != nullptr ? &staged.backup : nullptr);
        if (gathered) {
            staged.backupName = currentBackupName;
        } else if (journal == nullptr) {
            noteOwnFile(currentBackupName);
        }
    }
    if (!gathered && journal != nullptr) {
        // Committed alone: its entry is on disk, then its backup, before the file is touched.
        record(std::string(fileName),
               inPlace ? fileState.id : FileReplace::identityOf(text.pending()), text.newHash(),
               staged.backup);
        flushJournal(fileName);
        commitBackupAlone(staged.backup, fileName);
    }
    const std::string keptCopy = inPlace ? madeBackup : std::string();
    FileReplace::Request request{fileName, &fileState, keptCopy};
    request.batch = batch.get();
    FileReplace::Result done =
        FileReplace::finish(request, text.pending(),
                            gathered ? FileReplace::Flush::gathered : FileReplace::Flush::each);
    if (done.ok() && !gathered) {
        done = FileReplace::commit(text.pending());
    }
    if (!done.ok()) {
        // The backup made is kept, as it is when it is not gathered: it waits with the others,
        // which the run makes before it reports the failure. The new text is dropped.
        text.drop();
        if (!FileReplace::identityOf(staged.backup).none()) {
            // Its backup is still renamed: the journal names it, with the file's old text as
            // the text it holds.
            record(std::string(fileName), fileState.id, text.oldHash(), staged.backup);
            staged.fileName = std::string(fileName);
            waiting.push_back(std::move(staged));
        }
        raiseWithOutcome(done, replaceOutcome(done));
    }
    if (gathered) {
        record(std::string(fileName), FileReplace::identityOf(text.pending()), text.newHash(),
               staged.backup);
    }
    const FileId identity = gathered ? wait(std::move(staged), fileName) : FileId{};
    dropCurrentFile();
    return identity;
}

// Puts a written file (and its backup) with the waiting commits, which are made once the
// batch reaches its bound; the host file it will be.
FileId FileRewrite::wait(Waiting staged, std::string_view fileName) {
    staged.file = std::move(text.pending());
    const FileId identity = FileReplace::identityOf(staged.file);
    if (const FileId backup = FileReplace::identityOf(staged.backup); !backup.none()) {
        ownFiles.insert(backup);
    }
    staged.fileName = std::string(fileName);
    waitingBytes += fileState.size;
    waiting.push_back(std::move(staged));
    if (waiting.size() >= batchFiles || waitingBytes >= batchBytes) {
        makeWaitingCommits();
    }
    return identity;
}

// Notes a commit in the journal; with backups, the entry that takes it back.
void FileRewrite::record(const std::string& fileName, FileId file, std::uint64_t newText,
                         const FileReplace::Pending& backup) {
    if (journal == nullptr) {
        return;
    }
    if (!keepBackups) {
        journal->noteCommit();
        return;
    }
    Journal::Entry entry;
    entry.path =
        currentHostPath.empty() ? hostPathOf(fileName, journal->directory()) : currentHostPath;
    entry.file = file;
    entry.newHash = newText;
    entry.oldHash = text.oldHash();
    entry.backupPath = entry.path + std::string(backupExtension);
    entry.backup = FileReplace::identityOf(backup);
    entry.backupExisted = backupExisted;
    journal->add(std::move(entry));
}

// Puts the journal's new entries on disk; a failure ends the run before the file is touched.
void FileRewrite::flushJournal(std::string_view fileName, const std::set<dev_t>& flushedNext) {
    if (journal == nullptr) {
        return;
    }
    std::string name;
    if (const int error = journal->flush(name, flushedNext); error != 0) {
        raiseWithOutcome(FileReplace::fromErrno(error, name), std::string(fileName) + " unchanged");
    }
}

// The rename of a backup made for a file committed alone, on disk before the file is touched.
void FileRewrite::commitBackupAlone(FileReplace::Pending& backup, std::string_view fileName) {
    if (FileReplace::identityOf(backup).none()) {
        return;
    }
    std::vector<FileReplace::Pending> one;
    one.push_back(std::move(backup));
    FileReplace::Result done = FileReplace::flushGathered(one);
    if (done.ok()) {
        done = FileReplace::commit(one.front());
    }
    if (done.ok()) {
        done = batch->flushCommitted();
    }
    if (!done.ok()) {
        raiseWithOutcome(done, backupOutcome(fileName));
    }
    noteOwnFile(currentBackupName);
}

void FileRewrite::gatherCommits(bool on) {
    gathering = on;
}

void FileRewrite::finishCommits() {
    makeWaitingCommits();
}

void FileRewrite::noteOwnFile(std::string_view name) {
    const Files::Status status = Files::statusOf(name);
    if (status.kind == Files::Kind::file) {
        ownFiles.insert(FileId{status.device, status.inode});
    }
}

void FileRewrite::dropCurrentFile() {
    currentFileName.clear();
    currentBackupName.clear();
    text.drop();
    fileState = FileReplace::State{};
    madeBackup.clear();
    currentHostPath.clear();
    backupExisted = false;
    printerMode = false;
    outputTarget.clear();
    keepBackups = false;
}
