/*
 * Collects renames so that one syncfs per file system can flush many of them: renamed notes each
 * new device, and flushCommitted syncs the noted devices in turn, stopping at the first failure. A
 * separate set remembers directories already looked at.
 */
#include "durable/CommitBatch.h"

#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>

bool CommitBatch::firstLookAt(FileId directory) {
    // True once per directory, until forgetLookAt drops it.
    return lookedAt.insert(directory).second;
}

void CommitBatch::forgetLookAt(FileId directory) {
    lookedAt.erase(directory);
}

FileReplace::Result CommitBatch::renamed(std::string_view dosName, dev_t device, int directory) {
    if (firstUnflushed.empty()) {
        firstUnflushed = std::string(dosName);
    }
    // Renames on devices 5, 5 and 7 leave two entries.
    for (const auto& [known, held] : unflushed) {
        if (known == device) {
            return {};
        }
    }
    // Held open until the flush, so that the file system flushed is the one renamed in,
    // whatever its path leads to by then.
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(directory, ".", O_RDONLY | O_DIRECTORY);
    if (!opened.ok()) {
        return FileReplace::fromErrno(opened.error, dosName);
    }
    unflushed.emplace_back(device, std::move(opened.value));
    return {};
}

FileReplace::Result CommitBatch::flushCommitted() {
    const std::string name = std::exchange(firstUnflushed, {});
    // Emptied before syncing, so after a failure a second call has nothing to flush.
    const auto devices = std::exchange(unflushed, {});
    for (const auto& [device, directory] : devices) {
        if (SystemCalls::calls.syncfs(directory.get()) != 0) {
            // Names the batch's first rename, whichever device failed.
            return FileReplace::fromErrno(errno, name);
        }
    }
    return {};
}
