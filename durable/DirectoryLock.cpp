/*
 * Locks a directory through an open descriptor of it and keeps that descriptor for as long as the
 * lock is wanted, since closing it is what unlocks. hold compares paths, then file identities, and
 * only then locks; an entry is recorded last, so a failure on the way leaves the earlier holds as
 * they were.
 */
#include "durable/DirectoryLock.h"

#include "host/RunError.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace DirectoryLock {

Holds::~Holds() {
    releaseAllBut({});
}

void Holds::hold(const std::string& hostDirectory, std::string_view shownName) {
    const std::string path = hostDirectory.empty() ? std::string(".") : hostDirectory;
    for (const Held& one : held) {
        if (one.path == path) {
            return; // the common case, one directory for many files: no look at all
        }
    }
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (!opened.ok()) {
        RunError::raiseFromErrno(opened.error, shownName);
    }
    // Asked of the descriptor rather than the path, so the identity belongs to the very directory
    // locked below, even if the path is renamed meanwhile.
    const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(opened.value.get());
    if (!status.ok()) {
        RunError::raiseFromErrno(status.error, shownName);
    }
    for (const Held& one : held) {
        if (one.id == status.value.id) {
            // Held under another spelling; a second lock of ours would refuse the first.
            return;
        }
    }
    if (SystemCalls::calls.flock(opened.value.get(), LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB makes a conflicting lock fail with this error instead of waiting; other errors
        // are reported as the host gives them.
        if (errno == EWOULDBLOCK) {
            RunError::raise(RunError::Kind::anotherRunReplacing, shownName);
        }
        RunError::raiseFromErrno(errno, shownName);
    }
    held.push_back({path, status.value.id, std::move(opened.value)});
}

void Holds::releaseAllBut(const std::string& hostDirectory) {
    std::vector<Held> left;
    for (Held& one : held) {
        if (!hostDirectory.empty() && one.path == hostDirectory) {
            // The open descriptor moves along, so the kept lock has no gap in which another run
            // could take it.
            left.push_back(std::move(one));
        }
        // Any other one's descriptor closes with it, and its lock goes.
    }
    held = std::move(left);
}

std::string shownDirectory(std::string_view directoryPart) {
    std::string_view shown = directoryPart;
    // "src/lib/" becomes "src/lib", while a lone "/" stays, as it names the root.
    if (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) {
        shown.remove_suffix(1);
    }
    return shown.empty() ? std::string(".") : std::string(shown);
}

} // namespace DirectoryLock
