/*
 * Gathers a file's new text in memory and moves it in pieces into a temporary that is made at the
 * first write-out. start resets everything for a file, writeLine and writeTail add to the waiting
 * bytes, and writeOut is needed once more at the end, since a remainder under the threshold stays
 * in memory. Optional hashes of the old and new text are built up alongside.
 */
#include "replace/NewText.h"

#include "host/RunError.h"

#include <utility>

namespace {

constexpr std::size_t writeSize = 64 * 1024;

// Ends the run with the failure and what became of the file.
[[noreturn]] void raiseWithOutcome(const FileReplace::Result& failed, const std::string& outcome) {
    RunError::Failure failure = FileReplace::failureOf(failed);
    failure.detail = failure.detail.empty() ? outcome : failure.detail + "; " + outcome;
    throw failure;
}

} // namespace

void NewText::start(std::string_view name, CommitBatch* commits, Stale staleLook, Hashes hashes) {
    drop();
    fileName = std::string(name);
    batch = commits;
    stale = staleLook;
    hashing = hashes == Hashes::taken;
    readHash = ContentHash();
    writtenHash = ContentHash();
}

void NewText::readLine(std::string_view lineText, std::string_view lineEnd) {
    if (hashing) {
        readHash.add(lineText);
        readHash.add(lineEnd);
    }
}

void NewText::writeLine(std::string_view lineText, std::string_view lineEnd) {
    unwritten.append(lineText).append(lineEnd);
    // Tested after the append, so a line is never split: 65,530 bytes waiting plus 10 more go out
    // as one piece of 65,540.
    if (unwritten.size() >= writeSize) {
        writeOut();
    }
}

void NewText::writeTail(std::string_view tail) {
    // The bytes after the text are the old text's last bytes as well as the new text's.
    if (hashing) {
        readHash.add(tail);
    }
    unwritten.append(tail);
    if (unwritten.size() >= writeSize) {
        writeOut();
    }
}

void NewText::writeOut() {
    if (FileReplace::outputOf(temporary).descriptor < 0) {
        const FileReplace::Result opened = stale == Stale::lookedFor
                                               ? FileReplace::openLookedFor(fileName, temporary)
                                               : FileReplace::open(fileName, temporary, batch);
        if (!opened.ok()) {
            raiseWithOutcome(opened, fileName + " unchanged");
        }
    }
    // Comes after the opening, so that an empty new text still has a temporary to commit.
    if (unwritten.empty()) {
        return;
    }
    if (hashing) {
        writtenHash.add(unwritten);
    }
    const FileReplace::Result written = FileReplace::outputOf(temporary).write(unwritten);
    unwritten.clear();
    if (!written.ok()) {
        raiseWithOutcome(written, "unchanged");
    }
}

void NewText::drop() {
    temporary = FileReplace::Pending();
    unwritten.clear();
}
