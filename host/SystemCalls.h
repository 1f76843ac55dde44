// The one table of the system calls that write, flush, name and lock files, through which
// the file service and the durable code make them. The table holds the host's own calls; a
// test replaces an entry for as long as a Replaced guard lives (a call failing as on a full
// disk, a call that stops at a known point), so it fails the users' own code path.
#pragma once

#include "host/Descriptor.h"
#include "host/FileId.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <type_traits>

namespace SystemCalls {

struct Table {
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int descriptor, void* buffer, std::size_t size);
    ssize_t (*pread)(int descriptor, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int descriptor, const void* bytes, std::size_t size);
    ssize_t (*pwrite)(int descriptor, const void* bytes, std::size_t size, off_t offset);
    int (*fsync)(int descriptor);
    int (*syncfs)(int descriptor);
    // renameat2: flags 0 or RENAME_NOREPLACE.
    int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to,
                    unsigned flags);
    int (*linkat)(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
    int (*unlinkat)(int directory, const char* name, int flags);
    int (*ftruncate)(int descriptor, off_t length);
    int (*fstat)(int descriptor, struct stat* status);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    // ioctl FICLONE: target shares source's blocks.
    int (*ficlone)(int target, int source);
    // copy_file_range from both files' positions on.
    ssize_t (*copyFileRange)(int source, int target, std::size_t size);
    ssize_t (*listxattr)(const char* path, char* names, std::size_t size);
    ssize_t (*getxattr)(const char* path, const char* name, void* value, std::size_t size);
    ssize_t (*flistxattr)(int descriptor, char* names, std::size_t size);
    int (*fsetxattr)(int descriptor, const char* name, const void* value, std::size_t size,
                     int flags);
    int (*fremovexattr)(int descriptor, const char* name);
    int (*fchown)(int descriptor, uid_t owner, gid_t group);
    int (*fchmod)(int descriptor, mode_t mode);
    int (*flock)(int descriptor, int operation);
};

// The host's own calls.
const Table& host();

// The table every call goes through.
extern Table calls;

// Puts replacement in a table entry and, when it goes, the entry's earlier call back.
template <typename Call> class Replaced {
  public:
    Replaced(Call& entry, std::type_identity_t<Call> replacement) : entry(entry), saved(entry) {
        entry = replacement;
    }
    ~Replaced() { entry = saved; }
    Replaced(const Replaced&) = delete;
    Replaced& operator=(const Replaced&) = delete;

  private:
    Call& entry;
    Call saved;
};

// What a host call gave: a value, or the errno of its failure.
template <typename T> struct Result {
    T value{};
    int error = 0;
    bool ok() const { return error == 0; }
};

// openat through the table, as a descriptor that closes itself.
Result<Descriptor> openAt(int directory, const std::string& name, int flags, mode_t mode = 0);

// fstat and fstatat through the table.
Result<FileStatus> statusOf(int descriptor);
Result<FileStatus> statusAt(int directory, const std::string& name, int flags);

} // namespace SystemCalls
