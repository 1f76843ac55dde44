#include "durable/DirectoryLock.h"

#include "host/RunError.h"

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
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        RunError::raiseFromErrno(errno, shownName);
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        RunError::raiseFromErrno(error, shownName);
    }
    const auto device = static_cast<std::uint64_t>(status.st_dev);
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    for (const Held& one : held) {
        if (one.device == device && one.inode == inode) {
            // Held under another spelling; a second lock of ours would refuse the first.
            ::close(descriptor);
            return;
        }
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            RunError::raise(RunError::Kind::anotherRunReplacing, shownName);
        }
        RunError::raiseFromErrno(error, shownName);
    }
    held.push_back({path, device, inode, descriptor});
}

void Holds::releaseAllBut(const std::string& hostDirectory) {
    std::vector<Held> left;
    for (Held& one : held) {
        if (!hostDirectory.empty() && one.path == hostDirectory) {
            left.push_back(one);
        } else {
            ::close(one.descriptor); // the lock goes with the last descriptor of it
        }
    }
    held = std::move(left);
}

std::string shownDirectory(std::string_view directoryPart) {
    std::string_view shown = directoryPart;
    if (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) {
        shown.remove_suffix(1);
    }
    return shown.empty() ? std::string(".") : std::string(shown);
}

} // namespace DirectoryLock
