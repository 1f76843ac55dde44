/*
 * Routes file system calls through a replaceable table of function pointers. Wrappers fit calls
 * whose own signature differs from the table's entry, and the table starts as a copy of the host's
 * set. The helpers below call through it and turn a negative or nonzero return into an errno.
 */
#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace SystemCalls {
namespace {

// The C library's openat is variadic, so its address does not fit the entry's fixed four-parameter
// type.
int hostOpenat(int directory, const char* name, int flags, mode_t mode) {
    return ::openat(directory, name, flags, mode);
}

int hostRenameat(int fromDirectory, const char* from, int toDirectory, const char* to,
                 unsigned flags) {
    return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}

int hostFiclone(int target, int source) {
    return ::ioctl(target, FICLONE, source);
}

// Null offsets make the kernel read and advance both descriptors' own positions, so repeated calls
// continue where the last stopped.
ssize_t hostCopyFileRange(int source, int target, std::size_t size) {
    return ::copy_file_range(source, nullptr, target, nullptr, size, 0);
}

// Entries are matched by position: swapping two of one signature, such as fsync and syncfs, would
// still compile.
constexpr Table hostCalls{
    hostOpenat,  ::read,         ::pread,           ::write,     ::pwrite,    ::fsync,
    ::syncfs,    hostRenameat,   ::linkat,          ::unlinkat,  ::ftruncate, ::fstat,
    ::fstatat,   hostFiclone,    hostCopyFileRange, ::listxattr, ::getxattr,  ::flistxattr,
    ::fsetxattr, ::fremovexattr, ::fchown,          ::fchmod,    ::flock,
};

} // namespace

const Table& host() {
    return hostCalls;
}

Table calls = hostCalls;

Result<Descriptor> openAt(int directory, const std::string& name, int flags, mode_t mode) {
    // Descriptor 0 is valid, so only negative results count as failure.
    const int descriptor = calls.openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
        return {Descriptor(), errno};
    }
    return {Descriptor(descriptor), 0};
}

Result<FileStatus> statusOf(int descriptor) {
    struct stat status {};
    if (calls.fstat(descriptor, &status) != 0) {
        return {FileStatus{}, errno};
    }
    return {fileStatusOf(status), 0};
}

Result<FileStatus> statusAt(int directory, const std::string& name, int flags) {
    struct stat status {};
    if (calls.fstatat(directory, name.c_str(), &status, flags) != 0) {
        return {FileStatus{}, errno};
    }
    return {fileStatusOf(status), 0};
}

} // namespace SystemCalls
