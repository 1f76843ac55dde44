#include "replace/FileRewrite.h"

#include "flow/SearchJob.h"
#include "platform/DosNames.h"
#include "platform/DosText.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/RunError.h"

#include <filesystem>
#include <system_error>

namespace FileRewrite {

namespace {

// The name the new text goes to: baseName.OLD, or the spare name for a file named so itself.
std::string currentRewriteName;
// The rewrite file is the spare one and goes away when the file is done.
bool spareRewrite = false;
// The file is its own backup: it may not be replaced, or the old text would be gone.
bool fileIsOwnBackup = false;
// The file as it was when begin looked at it, before the backup: it is replaced only while
// it is still so, or another program's change to it would be lost.
FileCopy::State fileState;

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
    DosNames::Resolved a = DosNames::resolve(first);
    DosNames::Resolved b = DosNames::resolve(second);
    if (a.device != DosNames::Device::none || b.device != DosNames::Device::none ||
        !a.exists || !b.exists) {
        return false;
    }
    std::error_code error;
    return std::filesystem::equivalent(a.hostPath, b.hostPath, error) && !error;
}

// Ends the run with the copy's own message and what became of the user's files.
[[noreturn]] void raiseWithOutcome(const RunError::Failure& failure, const std::string& outcome) {
    throw RunError::Failure{failure.message + " (" + outcome + ")"};
}

// Copies fileName to its backup; a missing file has nothing to back up.
void makeBackup(std::string_view fileName, const std::string& backupName) {
    try {
        FileCopy::copy(fileName, backupName);
    } catch (const RunError::Failure& failure) {
        raiseWithOutcome(failure, "backup of " + std::string(fileName) + " failed; " +
                                      std::string(fileName) + " unchanged");
    }
}

// Copies the rewrite file over fileName, provided nobody changed the file since begin.
void replaceFile(std::string_view fileName) {
    FileCopy::Outcome copied = FileCopy::Outcome::copied;
    try {
        if (!(FileCopy::stateOf(fileName) == fileState)) {
            RunError::raise("File changed while it was read", fileName);
        }
        copied = FileCopy::copy(currentRewriteName, fileName, &fileState);
    } catch (const RunError::Failure& failure) {
        // Another program's change is kept as it stands; the file is no longer the old text.
        const bool changed = failure.message.rfind("File changed while it was read", 0) == 0;
        raiseWithOutcome(failure, (changed ? "left as it is; the new text is in "
                                           : "unchanged; its new text is in ") +
                                      currentRewriteName);
    }
    if (copied == FileCopy::Outcome::sourceMissing) {
        RunError::raise("File not found",
                        currentRewriteName + " (" + std::string(fileName) + " unchanged)");
    }
}

} // namespace

void begin(std::string_view baseName, std::string_view fileName) {
    reset();
    runFile.fileChanged = false;
    std::string base(baseName);
    std::string backupName = base + std::string(backupExtension);
    currentRewriteName = base + std::string(rewriteExtension);
    // Both names are looked at before the backup changes the directory, so that the names
    // are found in one listing of it.
    bool backingUp = searchJob.keepBackups == 'Y';
    fileIsOwnBackup = backingUp && sameFile(fileName, backupName);
    spareRewrite = sameFile(fileName, currentRewriteName);
    fileState = FileCopy::stateOf(fileName);
    if (backingUp && !fileIsOwnBackup) {
        makeBackup(fileName, backupName);
    }
    if (spareRewrite) {
        currentRewriteName = base + std::string(spareRewriteExtension);
        // Never reuse a name that is there already: it may be a file of the user's.
        if (DosNames::resolve(currentRewriteName).exists) {
            RunError::raise("File exists",
                            currentRewriteName + " (" + std::string(fileName) + " unchanged)");
        }
    }
    Files::openOutput(Files::rewriteFile, currentRewriteName);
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

void commit(std::string_view, std::string_view fileName) {
    // The run closes the rewrite file before the commit; closing again writes out anything
    // still buffered should it not have.
    Files::close(Files::rewriteFile);
    if (runFile.fileChanged) {
        if (fileIsOwnBackup) {
            RunError::raise("No backup possible, the file is its own backup",
                            std::string(fileName) + " (unchanged; its new text is in " +
                                currentRewriteName + ")");
        }
        replaceFile(fileName);
    }
    if (spareRewrite) {
        // The file itself holds whatever its rewrite file would hold now.
        Files::remove(currentRewriteName);
    }
    reset();
}

const std::string& rewriteName() {
    return currentRewriteName;
}

void reset() {
    currentRewriteName.clear();
    spareRewrite = false;
    fileIsOwnBackup = false;
    fileState = FileCopy::State{};
}

} // namespace FileRewrite
