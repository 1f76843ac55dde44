#include "platform/FileCopy.h"

#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/Printer.h"
#include "platform/RunError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileCopy {
namespace {

constexpr std::size_t chunkSize = 256 * 1024;

// The directory part of a host path.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path finally names, following symbolic links one by one, so that a link whose
// target does not exist yet still leads to where that target will be.
std::string finalTarget(std::string path, std::string_view to) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return path;
        }
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t size = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (size < 0) {
            RunError::raiseFromErrno(errno, to);
        }
        const std::string next(link.data(), static_cast<std::size_t>(size));
        path = next[0] == '/' ? next : directoryOf(path) + "/" + next;
    }
    RunError::raiseFromErrno(ELOOP, to);
}

// Everything a failed copy must undo: the temporary file and its descriptors.
struct Attempt {
    int source = -1;
    int temporary = -1;
    std::string temporaryPath;

    ~Attempt() {
        if (source >= 0) {
            ::close(source);
        }
        if (temporary >= 0) {
            ::close(temporary);
        }
        if (!temporaryPath.empty()) {
            ::unlink(temporaryPath.c_str());
        }
    }
};

// Reads all of the source and hands it on chunk by chunk; false with errno set on failure.
template <typename Sink>
bool pump(int source, Sink sink) {
    std::vector<char> chunk(chunkSize);
    for (;;) {
        const ssize_t count = ::read(source, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            return true;
        }
        if (const int error = sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            errno = error;
            return false;
        }
    }
}

// The permission bits a new file gets under the current umask.
mode_t defaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

Outcome copy(std::string_view from, std::string_view to) {
    // A source that cannot be found, even for want of its directory, is nothing to copy.
    DosNames::Resolved source;
    try {
        source = DosNames::resolve(from);
    } catch (const RunError::Failure&) {
        return Outcome::sourceMissing;
    }
    if (source.device != DosNames::Device::none) {
        RunError::raise("Path/File access error", from);
    }
    Attempt attempt;
    attempt.source = ::open(source.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (attempt.source < 0) {
        if (errno == ENOENT) {
            return Outcome::sourceMissing;
        }
        RunError::raiseFromErrno(errno, from);
    }
    struct stat sourceStatus {};
    if (::fstat(attempt.source, &sourceStatus) != 0) {
        RunError::raiseFromErrno(errno, from);
    }
    if (S_ISDIR(sourceStatus.st_mode)) {
        RunError::raise("Path/File access error", from);
    }

    const DosNames::Resolved target = DosNames::resolve(to);
    if (target.device == DosNames::Device::nul) {
        return Outcome::copied;
    }
    if (target.device == DosNames::Device::printer) {
        if (!pump(attempt.source, [](std::string_view bytes) {
                Printer::write(bytes);
                return 0;
            })) {
            RunError::raiseFromErrno(errno, from);
        }
        return Outcome::copied;
    }
    if (target.device != DosNames::Device::none) {
        RunError::raise("Path/File access error", to);
    }

    const std::string path = finalTarget(target.hostPath, to);
    mode_t mode = defaultMode();
    struct stat targetStatus {};
    const bool targetExists = ::stat(path.c_str(), &targetStatus) == 0;
    if (targetExists) {
        // The same file under another name: copying it onto itself would change nothing.
        if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino) {
            return Outcome::copied;
        }
        if (!S_ISREG(targetStatus.st_mode)) {
            RunError::raise("Path/File access error", to);
        }
        // A rename would replace even a file that may only be read; ask the file itself.
        const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) {
            RunError::raiseFromErrno(errno, to);
        }
        ::close(probe);
        mode = targetStatus.st_mode & 07777;
    } else if (errno != ENOENT) {
        RunError::raiseFromErrno(errno, to);
    }

    const std::string directory = directoryOf(path);
    std::string temporary = directory + "/.scrivora-copy-XXXXXX";
    attempt.temporary = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (attempt.temporary < 0) {
        RunError::raiseFromErrno(errno, to);
    }
    attempt.temporaryPath = temporary;
    const int out = attempt.temporary;
    if (!pump(attempt.source, [out](std::string_view bytes) { return Files::writeAll(out, bytes); })) {
        RunError::raiseFromErrno(errno, to);
    }
    // Keeping the owner needs privileges a user may not have; without them the file becomes
    // the copying user's, as any new file would, and still keeps its permission bits.
    if (targetExists && ::fchown(out, targetStatus.st_uid, targetStatus.st_gid) != 0) {
        errno = 0;
    }
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0) {
        RunError::raiseFromErrno(errno, to);
    }
    attempt.temporary = -1;
    if (::close(out) != 0) {
        RunError::raiseFromErrno(errno, to);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        RunError::raiseFromErrno(errno, to);
    }
    attempt.temporaryPath.clear();
    // The rename itself must survive a crash too.
    const int directoryDescriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryDescriptor >= 0) {
        const int synced = ::fsync(directoryDescriptor);
        const int error = errno;
        ::close(directoryDescriptor);
        if (synced != 0 && error != EINVAL) {
            RunError::raiseFromErrno(error, to);
        }
    }
    return Outcome::copied;
}

} // namespace FileCopy
