#include "replace/FileRewrite.h"

#include "job/SearchJob.h"
#include "platform/DosText.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/HostNames.h"
#include "platform/RunError.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace FileRewrite {

namespace {

// The name the new text goes to: baseName.OLD (or fileName.OLD), or the spare name for a
// file named so itself.
std::string currentRewriteName;
// The backup's name: baseName.BAK, or fileName.BAK.
std::string currentBackupName;
// The host files this run writes, by device and inode.
std::set<std::pair<std::uint64_t, std::uint64_t>> ownFiles;
// The rewrite file is the spare one and goes away when the file is done.
bool spareRewrite = false;
// The file is its own backup: it may not be replaced, or the old text would be gone.
bool fileIsOwnBackup = false;
// What begin took from the job: where the report goes, and whether backups are made.
bool printerMode = false;
std::string outputTarget;
bool keepBackups = false;
// The file as it was when begin looked at it, before the backup: it is replaced only while
// it is still so, or another program's change to it would be lost.
FileCopy::State fileState;
// The backup made of the file in this begin, which then holds its old text on disk.
std::string madeBackup;

// A file whose backup and new content are written and wait for their renames.
struct Waiting {
    std::string fileName;
    std::string rewriteName;
    std::string backupName;
    FileReplace::Pending backup; // empty without a backup
    FileReplace::Pending file;   // empty when the file keeps its text
    std::string spareRewrite;    // a spare rewrite file to remove once the file is renamed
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

// What begin has looked up of each name it built, so that no name is looked at twice in one
// begin (isTaken and the same-file checks ask about the same names).
std::vector<std::pair<std::string, Files::Status>> looked;

Files::Status statusOnce(const std::string& name) {
    for (const auto& [lookedName, status] : looked) {
        if (lookedName == name) {
            return status;
        }
    }
    const Files::Status status = Files::statusOf(name);
    looked.emplace_back(name, status);
    return status;
}

// True when name reaches the file whose state begin took: the same name, or (through a link
// or an alias) the same file on the host. Only a file can share a file's device and inode.
bool sameFile(std::string_view fileName, const FileCopy::State& file, const std::string& name) {
    if (comparable(fileName) == comparable(name)) {
        return true;
    }
    const Files::Status other = statusOnce(name);
    return file.exists && other.kind == Files::Kind::file && file.device == other.device &&
           file.inode == other.inode;
}

// True when a rewrite file or backup under name would overwrite a file this run wrote
// itself, or write where the report goes.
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
    const Files::Status status = statusOnce(name);
    return status.kind == Files::Kind::file && isOwnFile(status.device, status.inode);
}

// baseName with extension, or fileName with it where that name is taken already.
std::string ownName(const std::string& base, std::string_view fileName,
                    std::string_view extension) {
    std::string usual = base + std::string(extension);
    std::string other = std::string(fileName) + std::string(extension);
    if (!isTaken(usual)) {
        return usual;
    }
    if (isTaken(other)) {
        RunError::raise(RunError::Kind::fileExists, other, std::string(fileName) + " unchanged");
    }
    return other;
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

// Copies fileName to its backup; a missing file has nothing to back up.
// The words for a failed backup.
std::string backupOutcome(std::string_view fileName) {
    return "backup of " + std::string(fileName) + " failed; " + std::string(fileName) +
           " unchanged";
}

// The words for a failed copy over the file.
std::string replaceOutcome(const FileReplace::Result& copied, const std::string& rewriteName) {
    // Another program's change is kept as it stands; the file is no longer the old text.
    const bool changed = copied.kind == FileReplace::Kind::changedWhileRead;
    return (changed ? "left as it is; the new text is in " : "unchanged; its new text is in ") +
           rewriteName;
}

// Copies fileName to its backup, or with gathered only writes the copy, left waiting there; a
// missing file has nothing to back up.
void makeBackup(std::string_view fileName, const std::string& backupName,
                FileReplace::Pending* gathered) {
    const std::string outcome = backupOutcome(fileName);
    FileReplace::Result copied;
    try {
        copied = gathered != nullptr ? FileCopy::copyGathered(fileName, backupName, *gathered)
                                     : FileCopy::copy(fileName, backupName);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, outcome);
    }
    if (copied.ok()) {
        madeBackup = backupName;
    } else if (copied.kind != FileReplace::Kind::sourceMissing) {
        raiseWithOutcome(copied, outcome);
    }
}

// Copies the rewrite file over fileName, provided nobody changed the file since begin (the
// copy looks before it writes and again before its rename); with gathered, only writes it.
void replaceFile(std::string_view fileName, FileReplace::Pending* gathered) {
    FileReplace::Result copied;
    try {
        copied = gathered != nullptr
                     ? FileCopy::copyGathered(currentRewriteName, fileName, *gathered, &fileState)
                     : FileCopy::copy(currentRewriteName, fileName, &fileState, madeBackup);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, "unchanged; its new text is in " + currentRewriteName);
    }
    if (copied.kind == FileReplace::Kind::sourceMissing) {
        RunError::raise(RunError::Kind::fileNotFound, currentRewriteName,
                        std::string(fileName) + " unchanged");
    }
    if (!copied.ok()) {
        raiseWithOutcome(copied, replaceOutcome(copied, currentRewriteName));
    }
}

// Removes a spare rewrite file, which its file holds now.
void removeSpare(const std::string& name) {
    const Files::Status status = Files::statusOf(name);
    Files::remove(name);
    ownFiles.erase({status.device, status.inode});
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
        raiseWithOutcome(flushed, "unchanged; its new text is in " + batch.front().rewriteName);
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
                    failure.detail = replaceOutcome(done, one.rewriteName);
                    keep(std::move(failure));
                    continue;
                }
            }
            if (FileReplace::Result done = FileReplace::commit(one.file); !done.ok()) {
                RunError::Failure failure = failureOf(done);
                failure.detail = replaceOutcome(done, one.rewriteName);
                keep(std::move(failure));
                continue;
            }
            if (!one.spareRewrite.empty()) {
                removeSpare(one.spareRewrite);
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

// begin, with the file's state as found: its identity for the same-file checks, its state
// for the commit.
void beginWith(const SearchJob& job, std::string_view baseName, std::string_view fileName,
               const FileCopy::State& state) {
    reset();
    printerMode = job.printerMode;
    outputTarget = job.outputTarget;
    keepBackups = job.keepBackups == 'Y';
    std::string base(baseName);
    fileState = state;
    currentRewriteName = ownName(base, fileName, rewriteExtension);
    currentBackupName = ownName(base, fileName, backupExtension);
    fileIsOwnBackup = keepBackups && sameFile(fileName, fileState, currentBackupName);
    spareRewrite = sameFile(fileName, fileState, currentRewriteName);
    looked.clear();
    if (spareRewrite) {
        currentRewriteName = base + std::string(spareRewriteExtension);
        // Never reuse a name that is there already: it may be a file of the user's.
        if (HostNames::resolve(currentRewriteName, HostNames::Use::write).exists) {
            RunError::raise(RunError::Kind::fileExists, currentRewriteName,
                            std::string(fileName) + " unchanged");
        }
    }
    Files::openOutput(Files::rewriteFile, currentRewriteName);
    // The file just made is the one open: its identity needs no look at its name.
    if (const Files::Status made = Files::statusOfOpen(Files::rewriteFile);
        made.kind == Files::Kind::file) {
        ownFiles.insert({made.device, made.inode});
    }
}

} // namespace

void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName) {
    beginWith(job, baseName, fileName, FileCopy::stateOf(fileName));
}

void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName,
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
    beginWith(job, baseName, fileName, state);
}

void writeLine(std::string_view lineText, std::string_view lineEnd) {
    Files::write(Files::rewriteFile, lineText);
    Files::write(Files::rewriteFile, lineEnd);
}

void writeTail(std::string_view tail) {
    if (!tail.empty()) {
        Files::write(Files::rewriteFile, tail);
    }
}

std::pair<std::uint64_t, std::uint64_t> commit(const RunFile& file) {
    const std::string_view fileName = file.fileName;
    // The run closes the rewrite file before the commit; closing again writes out anything
    // still buffered should it not have.
    Files::close(Files::rewriteFile);
    if (file.heldZeroByte) {
        // No text: what the rewrite file holds is no file's new text, and no copy is made.
        removeSpare(currentRewriteName);
        reset();
        return {0, 0};
    }
    // A file with several hard links is written in place once its old text is on disk under
    // its backup's name: the waiting commits are made first, and its own at once.
    const bool inPlace = fileState.links > 1;
    if (inPlace) {
        makeWaitingCommits();
    }
    Waiting staged;
    FileReplace::Pending* backupPending = gathering && !inPlace ? &staged.backup : nullptr;
    FileReplace::Pending* filePending = gathering && !inPlace ? &staged.file : nullptr;
    if (keepBackups && !fileIsOwnBackup) {
        // Made only now, after the read, from the file as begin found it: so a file with
        // a zero byte needs no read of its own beforehand, and the backup is still the text
        // from before the run.
        if (!(FileCopy::stateOf(fileName) == fileState)) {
            RunError::Failure changed;
            changed.kind = RunError::Kind::changedWhileRead;
            changed.name = fileName;
            raiseWithOutcome(changed, "left as it is; the new text is in " + currentRewriteName);
        }
        makeBackup(fileName, currentBackupName, backupPending);
        if (backupPending != nullptr) {
            staged.backupName = currentBackupName;
        } else {
            noteOwnFile(currentBackupName);
        }
    }
    if (file.fileChanged) {
        if (fileIsOwnBackup) {
            RunError::raise(RunError::Kind::noBackupPossible, fileName,
                            "unchanged; its new text is in " + currentRewriteName);
        }
        try {
            replaceFile(fileName, filePending);
        } catch (const RunError::Failure&) {
            // The backup made is kept, as it is when it is not gathered: it waits with the
            // others, which the run makes before it reports the failure.
            // What the failed copy wrote is dropped, its temporary with it.
            staged.file = FileReplace::Pending();
            if (FileReplace::identityOf(staged.backup).second != 0) {
                staged.fileName = std::string(fileName);
                staged.rewriteName = currentRewriteName;
                waiting.push_back(std::move(staged));
            }
            throw;
        }
    }
    std::pair<std::uint64_t, std::uint64_t> identity{0, 0};
    if (filePending != nullptr) {
        identity = FileReplace::identityOf(staged.file);
        const auto backupIdentity = FileReplace::identityOf(staged.backup);
        if (backupIdentity.second != 0) {
            ownFiles.insert(backupIdentity);
        }
    }
    if (identity.second != 0 || FileReplace::identityOf(staged.backup).second != 0) {
        staged.fileName = std::string(fileName);
        staged.rewriteName = currentRewriteName;
        if (spareRewrite) {
            staged.spareRewrite = currentRewriteName;
        }
        waitingBytes += fileState.size;
        waiting.push_back(std::move(staged));
        if (waiting.size() >= batchFiles || waitingBytes >= batchBytes) {
            makeWaitingCommits();
        }
    } else if (spareRewrite) {
        // The file itself holds whatever its rewrite file would hold now.
        removeSpare(currentRewriteName);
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

const std::string& rewriteName() {
    return currentRewriteName;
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
    looked.clear();
    currentRewriteName.clear();
    currentBackupName.clear();
    spareRewrite = false;
    fileIsOwnBackup = false;
    fileState = FileCopy::State{};
    madeBackup.clear();
    printerMode = false;
    outputTarget.clear();
    keepBackups = false;
}

} // namespace FileRewrite
