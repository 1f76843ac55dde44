#include "replace/FileRewrite.h"

#include "durable/FileCopy.h"
#include "durable/FileReplace.h"
#include "files/Files.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "rules/DosText.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace FileRewrite {

namespace {

// The backup's name: the file's directory part, its host name and ".BAK".
std::string currentBackupName;
// The file being read, as the run names it.
std::string currentFileName;
// The new text: an unnamed temporary beside the file (FileReplace::open), and what waits to
// be written into it. The temporary is made only once the text outgrows writeSize or the
// file is committed, so a small file without a hit costs nothing beside it.
FileReplace::Pending newText;
std::string unwritten;
constexpr std::size_t writeSize = 64 * 1024;
// The host files this run writes, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>> ownFiles;
// What begin took from the job: where the report goes, and whether backups are made.
bool printerMode = false;
std::string outputTarget;
bool keepBackups = false;
// The file as it was when begin looked at it, before the backup: it is replaced only while
// it is still so, or another program's change to it would be lost.
FileCopy::State fileState;
// The backup made of the file in this commit, which then holds its old text on disk.
std::string madeBackup;

// A file whose backup and new content are written and wait for their renames.
struct Waiting {
    std::string fileName;
    std::string backupName;
    FileReplace::Pending backup; // empty without a backup
    FileReplace::Pending file;   // empty when the file keeps its text
};
bool gathering = false;
std::vector<Waiting> waiting;
std::uint64_t waitingBytes = 0;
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

// True when a backup under name would overwrite a file this run wrote itself, or write where
// the report goes.
bool isTaken(const std::string& name) {
    if (!printerMode && comparable(name) == comparable(outputTarget)) {
        return true;
    }
    // A backup waiting for its rename is no host file under its name yet.
    for (const Waiting& one : waiting) {
        if (!one.backupName.empty() && comparable(one.backupName) == comparable(name)) {
            return true;
        }
    }
    const Files::Status status = Files::statusOf(name);
    return status.kind == Files::Kind::file && isOwnFile(status.device, status.inode);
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

// Writes what waits for the temporary, made first if need be; a failure ends the run, the
// file untouched.
void writeOut() {
    if (FileReplace::outputOf(newText).descriptor < 0) {
        if (const FileReplace::Result opened = FileReplace::open(currentFileName, newText);
            !opened.ok()) {
            raiseWithOutcome(opened, currentFileName + " unchanged");
        }
    }
    if (unwritten.empty()) {
        return;
    }
    const FileReplace::Result written = FileReplace::outputOf(newText).write(unwritten);
    unwritten.clear();
    if (!written.ok()) {
        raiseWithOutcome(written, "unchanged");
    }
}

// Copies fileName to its backup, or with gathered only writes the copy, left waiting there.
// The backup's name is the system's own: never followed through a link, and one that is no
// regular file ends the run before the file is touched.
void makeBackup(std::string_view fileName, const std::string& backupName,
                FileReplace::Pending* gathered) {
    if (isTaken(backupName)) {
        RunError::raise(RunError::Kind::fileExists, backupName,
                        std::string(fileName) + " unchanged");
    }
    const FileReplace::Request request{backupName, nullptr, {}, true};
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
    madeBackup = backupName;
}

// Makes the waiting commits: one flush for their new content and backups, then in order each
// backup's rename and its file's. The first failure ends the run once the others are made.
void makeWaitingCommits() {
    std::vector<Waiting> batch = std::exchange(waiting, {});
    waitingBytes = 0;
    if (batch.empty()) {
        return;
    }
    std::vector<FileReplace::Pending*> all;
    for (Waiting& one : batch) {
        all.push_back(&one.backup);
        all.push_back(&one.file);
    }
    // flushGathered takes a span of Pending: the batch's are moved into one row and back.
    std::vector<FileReplace::Pending> row;
    row.reserve(all.size());
    for (FileReplace::Pending* one : all) {
        row.push_back(std::move(*one));
    }
    if (FileReplace::Result flushed = FileReplace::flushGathered(row); !flushed.ok()) {
        // Nothing of the batch is renamed: every file keeps its old text.
        flushed.name = batch.front().fileName;
        raiseWithOutcome(flushed, "unchanged");
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
        *all[k] = std::move(row[k]);
    }
    std::optional<RunError::Failure> first;
    const auto keep = [&first](RunError::Failure failure) {
        if (!first) {
            first = std::move(failure);
        }
    };
    for (Waiting& one : batch) {
        try {
            const bool apart = !FileReplace::sameDirectory(one.backup, one.file);
            if (FileReplace::Result done = FileReplace::commit(one.backup); !done.ok()) {
                // Without its backup on disk the file is not renamed over.
                RunError::Failure failure = failureOf(done);
                failure.detail = backupOutcome(one.fileName);
                keep(std::move(failure));
                continue;
            }
            if (apart) {
                // The backup's directory is not the file's: its rename goes to disk first.
                if (FileReplace::Result done = FileReplace::flushCommitted(); !done.ok()) {
                    RunError::Failure failure = failureOf(done);
                    failure.name = one.fileName;
                    failure.detail = replaceOutcome(done);
                    keep(std::move(failure));
                    continue;
                }
            }
            if (FileReplace::Result done = FileReplace::commit(one.file); !done.ok()) {
                RunError::Failure failure = failureOf(done);
                failure.detail = replaceOutcome(done);
                keep(std::move(failure));
                continue;
            }
        } catch (RunError::Failure& failure) {
            keep(std::move(failure));
        }
    }
    if (FileReplace::Result flushed = FileReplace::flushCommitted(); !flushed.ok() && !first) {
        keep(failureOf(flushed));
    }
    if (first) {
        throw *first;
    }
}

} // namespace

namespace {

// begin, with the file's state as found: its identity for the own-file checks, its state for
// the commit.
void beginWith(const SearchJob& job, std::string_view fileName, const FileCopy::State& state) {
    reset();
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
}

} // namespace

void begin(const SearchJob& job, std::string_view /*baseName*/, std::string_view fileName) {
    beginWith(job, fileName, FileCopy::stateOf(fileName));
}

void begin(const SearchJob& job, std::string_view /*baseName*/, std::string_view fileName,
           const Files::Status& file) {
    FileCopy::State state;
    if (file.kind == Files::Kind::file) {
        state.exists = true;
        state.device = file.device;
        state.inode = file.inode;
        state.size = file.size;
        state.modifiedSeconds = file.modifiedSeconds;
        state.modifiedNanoseconds = file.modifiedNanoseconds;
        state.changedSeconds = file.changedSeconds;
        state.changedNanoseconds = file.changedNanoseconds;
        state.links = file.links;
    }
    beginWith(job, fileName, state);
}

void writeLine(std::string_view lineText, std::string_view lineEnd) {
    unwritten.append(lineText).append(lineEnd);
    if (unwritten.size() >= writeSize) {
        writeOut();
    }
}

void writeTail(std::string_view tail) {
    unwritten.append(tail);
    if (unwritten.size() >= writeSize) {
        writeOut();
    }
}

std::pair<std::uint64_t, std::uint64_t> commit(const RunFile& file) {
    const std::string_view fileName = file.fileName;
    if (file.heldZeroByte || !file.fileChanged) {
        // Not touched: no backup, and the new text (no text, or the file's own) goes with its
        // temporary, which never had a name.
        reset();
        return {0, 0};
    }
    writeOut();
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
        if (!(FileCopy::stateOf(fileName) == fileState)) {
            RunError::Failure changed;
            changed.kind = RunError::Kind::changedWhileRead;
            changed.name = fileName;
            raiseWithOutcome(changed, "left as it is");
        }
        makeBackup(fileName, currentBackupName, gathered ? &staged.backup : nullptr);
        if (gathered) {
            staged.backupName = currentBackupName;
        } else {
            noteOwnFile(currentBackupName);
        }
    }
    const std::string keptCopy = inPlace ? madeBackup : std::string();
    const FileReplace::Request request{fileName, &fileState, keptCopy};
    FileReplace::Result done = FileReplace::finish(
        request, newText, gathered ? FileReplace::Flush::gathered : FileReplace::Flush::each);
    if (done.ok() && !gathered) {
        done = FileReplace::commit(newText);
    }
    if (!done.ok()) {
        // The backup made is kept, as it is when it is not gathered: it waits with the others,
        // which the run makes before it reports the failure. The new text is dropped.
        newText = FileReplace::Pending();
        if (FileReplace::identityOf(staged.backup).second != 0) {
            staged.fileName = std::string(fileName);
            waiting.push_back(std::move(staged));
        }
        raiseWithOutcome(done, replaceOutcome(done));
    }
    std::pair<std::uint64_t, std::uint64_t> identity{0, 0};
    if (gathered) {
        staged.file = std::move(newText);
        identity = FileReplace::identityOf(staged.file);
        if (const auto backupIdentity = FileReplace::identityOf(staged.backup);
            backupIdentity.second != 0) {
            ownFiles.insert(backupIdentity);
        }
        staged.fileName = std::string(fileName);
        waitingBytes += fileState.size;
        waiting.push_back(std::move(staged));
        if (waiting.size() >= batchFiles || waitingBytes >= batchBytes) {
            makeWaitingCommits();
        }
    }
    reset();
    return identity;
}

void gatherCommits(bool on) {
    gathering = on;
}

void finishCommits() {
    makeWaitingCommits();
}

const std::string& backupName() {
    return currentBackupName;
}

void noteOwnFile(std::string_view name) {
    const Files::Status status = Files::statusOf(name);
    if (status.kind == Files::Kind::file) {
        ownFiles.insert({status.device, status.inode});
    }
}

bool isOwnFile(std::uint64_t device, std::uint64_t inode) {
    return ownFiles.count({device, inode}) != 0;
}

void forgetRun() {
    reset();
    ownFiles.clear();
    waiting.clear();
    waitingBytes = 0;
}

void reset() {
    currentFileName.clear();
    currentBackupName.clear();
    newText = FileReplace::Pending();
    unwritten.clear();
    fileState = FileCopy::State{};
    madeBackup.clear();
    printerMode = false;
    outputTarget.clear();
    keepBackups = false;
}

} // namespace FileRewrite
