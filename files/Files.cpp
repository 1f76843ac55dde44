// The file service's look at host paths: what a name reaches, listed files opened outside
// the numbered table, and the platform's own writes and copies through the host's table of calls.
#include "files/Files.h"

#include "host/HostNames.h"
#include "host/RunError.h"
#include "host/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Files {
namespace {

using HostNames::Device;

// What a look at a host file found, from its status: what it is, which file it is, and for a
// file the state the replacement compares.
Status statusFrom(const struct stat& status) {
    const Kind kind = S_ISREG(status.st_mode)   ? Kind::file
                      : S_ISDIR(status.st_mode) ? Kind::directory
                                                : Kind::device;
    Status result{kind, static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    result.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    result.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    result.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    result.links = static_cast<std::uint64_t>(status.st_nlink);
    return result;
}

} // namespace

namespace {

// Writes bytes at offset (or at the file position when offset is negative), counting in
// written what the file took; 0 once all is written, or the errno that stopped it.
int writeCounting(int descriptor, std::string_view bytes, long long offset, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const std::size_t size = bytes.size() - written;
        const ssize_t count =
            offset < 0 ? SystemCalls::calls.write(descriptor, bytes.data() + written, size)
                       : SystemCalls::calls.pwrite(
                             descriptor, bytes.data() + written, size,
                             static_cast<off_t>(offset + static_cast<long long>(written)));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return ENOSPC;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

} // namespace

int writeAt(int descriptor, std::string_view bytes, long long offset) {
    std::size_t written = 0;
    return writeCounting(descriptor, bytes, offset, written);
}

int writeTaken(int descriptor, std::string_view bytes, std::size_t& written) {
    return writeCounting(descriptor, bytes, -1, written);
}

bool waitWritable(int descriptor, int milliseconds) {
    pollfd watched{descriptor, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, milliseconds);
    // An error or a reader gone is for the next write to tell.
    return ready != 0 && !(ready < 0 && errno == EINTR);
}

// Reads up to size bytes at offset, as many as the file holds; -1 with errno on failure.
// Where the file is known to be a regular file, a short read is its end (no read more).
long long readAt(int descriptor, char* buffer, std::size_t size, long long offset,
                 bool regularFile) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::pread(descriptor, buffer + got, size - got,
                                      static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
        if (regularFile) {
            break;
        }
    }
    return static_cast<long long>(got);
}

Opened openListedFile(const std::string& hostPath, std::string_view name, bool mayWait,
                      const Status* known) {
    // Not blocking, so that a FIFO put where the listing saw a file does not hold the run;
    // a file's reads are the same either way. A file under another's lease refuses such an
    // open: it is then opened as any other, waiting for the lease to go.
    int descriptor = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && errno == EWOULDBLOCK) {
        if (!mayWait) {
            Opened waiting;
            waiting.wouldWait = true;
            return waiting;
        }
        descriptor = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat status {};
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
            return {};
        }
        // A directory that may not be read is passed over like any other directory.
        if (::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return {{Kind::directory, static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino)}};
        }
        RunError::raiseFromErrno(error, name);
    }
    if (known != nullptr) {
        return {*known, descriptor};
    }
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        RunError::raiseFromErrno(error, name);
    }
    const Status reached = statusFrom(status);
    if (reached.kind != Kind::file) {
        ::close(descriptor);
        return {reached};
    }
    return {reached, descriptor};
}

long long readOpened(int descriptor, char* buffer, std::size_t size, long long offset) {
    return readAt(descriptor, buffer, size, offset, true);
}

Status statusOfDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return {};
    }
    return statusFrom(status);
}

void closeOpened(int descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

Status statusOf(std::string_view name) {
    HostNames::Resolved resolved;
    try {
        resolved = HostNames::resolve(name);
    } catch (const RunError::Failure& failure) {
        // A directory on the way that is not there means no such file; a directory that
        // cannot be read is an error, never a reason to pass the file over.
        if (failure.errorNumber != 0 && failure.errorNumber != ENOENT &&
            failure.errorNumber != ENOTDIR) {
            throw;
        }
        return {};
    }
    if (resolved.device != Device::none) {
        return {Kind::device, 0, 0};
    }
    struct stat status {};
    if (!resolved.exists || ::stat(resolved.hostPath.c_str(), &status) != 0) {
        return {};
    }
    // A FIFO or a device node reached through a link is no file to read.
    return statusFrom(status);
}

Status statusOfPath(const std::string& hostPath) {
    struct stat status {};
    if (::stat(hostPath.c_str(), &status) != 0) {
        return {};
    }
    return statusFrom(status);
}

void remove(std::string_view name) {
    const HostNames::Resolved resolved = HostNames::resolve(name, HostNames::Use::write);
    if (resolved.device != Device::none) {
        RunError::raise(RunError::Kind::accessError, name);
    }
    struct stat status {};
    if (::lstat(resolved.hostPath.c_str(), &status) != 0) {
        RunError::raiseFromErrno(errno, name);
    }
    if (S_ISDIR(status.st_mode)) {
        RunError::raise(RunError::Kind::accessError, name);
    }
    if (::unlink(resolved.hostPath.c_str()) != 0) {
        RunError::raiseFromErrno(errno, name);
    }
}

int writeAll(int descriptor, std::string_view bytes) {
    return writeAt(descriptor, bytes, -1);
}

int copyAll(int source, int target, std::uint64_t& copied) {
    copied = 0;
    // The errors that say the kernel cannot copy between these two files (another file
    // system, an old kernel), not that the copy failed.
    const auto noKernelCopy = [](int error) {
        return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
    };
    // A file system that shares blocks between files copies a whole file at once.
    struct stat status {};
    if (::lseek(source, 0, SEEK_CUR) == 0 && ::lseek(target, 0, SEEK_CUR) == 0 &&
        SystemCalls::calls.fstat(source, &status) == 0 &&
        SystemCalls::calls.ficlone(target, source) == 0) {
        const off_t end = static_cast<off_t>(status.st_size);
        if (::lseek(source, end, SEEK_SET) != end || ::lseek(target, end, SEEK_SET) != end) {
            return errno;
        }
        copied = static_cast<std::uint64_t>(status.st_size);
        // Anything the source gained meanwhile is copied on as usual.
    }
    bool kernel = true;
    std::vector<char> buffer;
    for (;;) {
        constexpr std::size_t size = 8 * 1024 * 1024;
        ssize_t count = 0;
        if (kernel) {
            count = SystemCalls::calls.copyFileRange(source, target, size);
            if (count < 0 && noKernelCopy(errno)) {
                kernel = false;
                continue;
            }
        } else {
            buffer.resize(1024 * 1024);
            count = SystemCalls::calls.read(source, buffer.data(), buffer.size());
            if (count > 0) {
                if (const int error = writeAt(
                        target, std::string_view(buffer.data(), static_cast<std::size_t>(count)),
                        -1)) {
                    return error;
                }
            }
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        copied += static_cast<std::uint64_t>(count);
    }
}

} // namespace Files
