#include "platform/FileCopy.h"

#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/Printer.h"
#include "platform/RunError.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileCopy {
namespace {

constexpr std::size_t chunkSize = 1024 * 1024;
// The one buffer every copy goes through, made once: a fresh one per copy would be cleared
// for nothing each time.
std::vector<char> chunk;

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
            const DosNames::OwnChange change = DosNames::beforeOwnChange(temporaryPath);
            ::unlink(temporaryPath.c_str());
            DosNames::afterOwnChange(change, temporaryPath);
        }
    }
};

// Reads all of the source and hands it on chunk by chunk, counting the bytes in total;
// false with errno set on failure.
template <typename Sink>
bool pump(int source, std::uint64_t& total, Sink sink) {
    chunk.resize(chunkSize);
    total = 0;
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
        total += static_cast<std::uint64_t>(count);
        if (const int error = sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            errno = error;
            return false;
        }
    }
}

// The state a host status describes.
State stateFrom(const struct stat& status) {
    State state;
    state.exists = true;
    state.device = static_cast<std::uint64_t>(status.st_dev);
    state.inode = static_cast<std::uint64_t>(status.st_ino);
    state.size = static_cast<std::uint64_t>(status.st_size);
    state.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    state.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    state.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    state.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return state;
}

// The state of the host file at path now.
State stateAt(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return State{};
    }
    return stateFrom(status);
}

// Reads the source to its end into sink and makes sure what was read is the whole of one
// version of it: the same file, of the same size and time of change after the reading as
// before, and exactly as many bytes as it holds.
template <typename Sink>
void pumpWhole(int source, const struct stat& before, std::string_view from, std::string_view to,
               Sink sink) {
    std::uint64_t total = 0;
    if (!pump(source, total, sink)) {
        RunError::raiseFromErrno(errno, to);
    }
    struct stat after {};
    if (::fstat(source, &after) != 0) {
        RunError::raiseFromErrno(errno, from);
    }
    if (!(stateFrom(after) == stateFrom(before)) || total != static_cast<std::uint64_t>(after.st_size)) {
        RunError::raise("File changed while it was copied", from);
    }
}

// The permission bits a new file gets under the current umask.
mode_t defaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

State stateOf(std::string_view name) {
    DosNames::Resolved resolved;
    try {
        resolved = DosNames::resolve(name);
    } catch (const RunError::Failure&) {
        return State{};
    }
    if (resolved.device != DosNames::Device::none || !resolved.exists) {
        return State{};
    }
    return stateAt(resolved.hostPath);
}

Outcome copy(std::string_view from, std::string_view to, const State* expectedTarget) {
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
        pumpWhole(attempt.source, sourceStatus, from, from, [](std::string_view bytes) {
            Printer::write(bytes);
            return 0;
        });
        return Outcome::copied;
    }
    if (target.device != DosNames::Device::none) {
        RunError::raise("Path/File access error", to);
    }

    const std::string path = finalTarget(target.hostPath, to);
    mode_t mode = defaultMode();
    struct stat targetStatus {};
    const bool targetExists = ::stat(path.c_str(), &targetStatus) == 0;
    const int targetError = errno;
    if (expectedTarget != nullptr && !(*expectedTarget == (targetExists ? stateFrom(targetStatus) : State{}))) {
        RunError::raise("File changed while it was read", to);
    }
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
    } else if (targetError != ENOENT) {
        RunError::raiseFromErrno(targetError, to);
    }

    const std::string directory = directoryOf(path);
    std::string temporary = directory + "/.scrivora-copy-XXXXXX";
    const DosNames::OwnChange creation = DosNames::beforeOwnChange(temporary);
    attempt.temporary = ::mkostemp(temporary.data(), O_CLOEXEC);
    const int creationError = errno;
    if (attempt.temporary < 0) {
        DosNames::afterOwnChange(creation, temporary);
        RunError::raiseFromErrno(creationError, to);
    }
    attempt.temporaryPath = temporary;
    DosNames::afterOwnChange(creation, temporary);
    const int out = attempt.temporary;
    pumpWhole(attempt.source, sourceStatus, from, to,
              [out](std::string_view bytes) { return Files::writeAll(out, bytes); });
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
    // The last look, right before the rename, leaves another program only the rename
    // itself as the moment in which a change of its could still be overwritten.
    if (expectedTarget != nullptr && !(stateAt(path) == *expectedTarget)) {
        RunError::raise("File changed while it was read", to);
    }
    const DosNames::OwnChange renaming = DosNames::beforeOwnChange(path);
    const int renamed = ::rename(temporary.c_str(), path.c_str());
    const int renameError = errno;
    DosNames::afterOwnChange(renaming, temporary, path);
    if (renamed != 0) {
        RunError::raiseFromErrno(renameError, to);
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
