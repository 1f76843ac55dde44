#include "replace/FileRewrite.h"

#include "job/SearchJob.h"
#include "platform/DosNames.h"
#include "platform/DosText.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/RunError.h"

#include <set>
#include <utility>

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

// A DOS name as compared: upper case, one kind of directory separator.
std::string comparable(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        c = c == '/' ? '\\' : DosText::upper(c);
    }
    return result;
}

// True when the two names reach one file: the same name, or (through a link or an alias)
// the same file on the host.
bool sameFile(std::string_view first, std::string_view second) {
    if (comparable(first) == comparable(second)) {
        return true;
    }
    const Files::Status a = Files::statusOf(first);
    const Files::Status b = Files::statusOf(second);
    return a.kind == Files::Kind::file && b.kind == Files::Kind::file && a.device == b.device &&
           a.inode == b.inode;
}

// True when a rewrite file or backup under name would overwrite a file this run wrote
// itself, or write where the report goes.
bool isTaken(const std::string& name) {
    if (!printerMode && comparable(name) == comparable(outputTarget)) {
        return true;
    }
    const Files::Status status = Files::statusOf(name);
    return status.kind == Files::Kind::file && isOwnFile(status.device, status.inode);
}

// baseName with extension, or fileName with it where that name is taken already.
std::string ownName(const std::string& base, std::string_view fileName, std::string_view extension) {
    std::string usual = base + std::string(extension);
    std::string other = std::string(fileName) + std::string(extension);
    // A name built from a listing names the host file, also when its base is a device name.
    DosNames::markBuilt(usual);
    DosNames::markBuilt(other);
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
void makeBackup(std::string_view fileName, const std::string& backupName) {
    const std::string outcome =
        "backup of " + std::string(fileName) + " failed; " + std::string(fileName) + " unchanged";
    FileReplace::Result copied;
    try {
        copied = FileCopy::copy(fileName, backupName);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, outcome);
    }
    if (copied.ok()) {
        madeBackup = backupName;
    } else if (copied.kind != FileReplace::Kind::sourceMissing) {
        raiseWithOutcome(copied, outcome);
    }
}

// Copies the rewrite file over fileName, provided nobody changed the file since begin.
void replaceFile(std::string_view fileName) {
    FileReplace::Result copied{FileReplace::Kind::changedWhileRead, std::string(fileName)};
    try {
        if (FileCopy::stateOf(fileName) == fileState) {
            copied = FileCopy::copy(currentRewriteName, fileName, &fileState, madeBackup);
        }
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, "unchanged; its new text is in " + currentRewriteName);
    }
    if (copied.kind == FileReplace::Kind::sourceMissing) {
        RunError::raise(RunError::Kind::fileNotFound, currentRewriteName,
                        std::string(fileName) + " unchanged");
    }
    if (!copied.ok()) {
        // Another program's change is kept as it stands; the file is no longer the old text.
        const bool changed = copied.kind == FileReplace::Kind::changedWhileRead;
        raiseWithOutcome(copied, (changed ? "left as it is; the new text is in "
                                          : "unchanged; its new text is in ") +
                                     currentRewriteName);
    }
}

} // namespace

void begin(const SearchJob& job, std::string_view baseName, std::string_view fileName) {
    reset();
    printerMode = job.printerMode;
    outputTarget = job.outputTarget;
    keepBackups = job.keepBackups == 'Y';
    std::string base(baseName);
    currentRewriteName = ownName(base, fileName, rewriteExtension);
    currentBackupName = ownName(base, fileName, backupExtension);
    fileIsOwnBackup = keepBackups && sameFile(fileName, currentBackupName);
    spareRewrite = sameFile(fileName, currentRewriteName);
    fileState = FileCopy::stateOf(fileName);
    if (spareRewrite) {
        currentRewriteName = base + std::string(spareRewriteExtension);
        DosNames::markBuilt(currentRewriteName);
        // Never reuse a name that is there already: it may be a file of the user's.
        if (DosNames::resolve(currentRewriteName).exists) {
            RunError::raise(RunError::Kind::fileExists, currentRewriteName,
                            std::string(fileName) + " unchanged");
        }
    }
    Files::openOutput(Files::rewriteFile, currentRewriteName);
    noteOwnFile(currentRewriteName);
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

void commit(const RunFile& file) {
    const std::string_view fileName = file.fileName;
    // The run closes the rewrite file before the commit; closing again writes out anything
    // still buffered should it not have.
    Files::close(Files::rewriteFile);
    if (file.heldZeroByte) {
        // No text: what the rewrite file holds is no file's new text, and no copy is made.
        const Files::Status status = Files::statusOf(currentRewriteName);
        Files::remove(currentRewriteName);
        ownFiles.erase({status.device, status.inode});
        reset();
        return;
    }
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
        makeBackup(fileName, currentBackupName);
        noteOwnFile(currentBackupName);
    }
    if (file.fileChanged) {
        if (fileIsOwnBackup) {
            RunError::raise(RunError::Kind::noBackupPossible, fileName,
                            "unchanged; its new text is in " + currentRewriteName);
        }
        replaceFile(fileName);
    }
    if (spareRewrite) {
        // The file itself holds whatever its rewrite file would hold now.
        const Files::Status status = Files::statusOf(currentRewriteName);
        Files::remove(currentRewriteName);
        ownFiles.erase({status.device, status.inode});
    }
    reset();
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
}

void reset() {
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
