/*
 * Lists the names in one directory with their kind, inode and device, leaving out "." and ".." and
 * sorting by host name. One reader works on a descriptor its caller has opened and takes the
 * device from that caller; the other opens the path itself and gets the device by fstat. They
 * report failure differently: the first returns an errno with no entries, the second raises a
 * RunError.
 */
#include "host/DirectoryListing.h"

#include "host/RunError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace DirectoryListing {
namespace {

EntryKind kindOfMode(mode_t mode) {
    return S_ISREG(mode)   ? EntryKind::file
           : S_ISDIR(mode) ? EntryKind::directory
           : S_ISLNK(mode) ? EntryKind::link
                           : EntryKind::other;
}

EntryKind kindOfType(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::file;
    case DT_DIR:
        return EntryKind::directory;
    case DT_LNK:
        return EntryKind::link;
    default:
        return EntryKind::other;
    }
}

// getdents64's record: the header the kernel writes before each name.
struct KernelEntry {
    // The fields must keep the kernel's order and sizes, since the buffer is read through them;
    // name runs on past its one declared byte to a terminating zero.
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

void sortByName(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.hostName < b.hostName; });
}

} // namespace

// Reads from the descriptor's current offset and leaves it at the end, so a second call without a
// rewind finds nothing. The descriptor stays open.
Read listOpen(int descriptor, std::uint64_t device) {
    Read read;
    // Large enough that a directory of a few hundred names is one call.
    alignas(8) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.errorNumber = errno;
            // Drops what earlier calls gathered, so a partial listing is not taken for a whole
            // one.
            read.entries.clear();
            return read;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelEntry*>(buffer + at);
            // Records vary in length: one of 24 bytes at 0 puts the next at 24. The step comes
            // before the skip below, which would otherwise loop forever on ".".
            at += entry->length;
            const std::string_view name = entry->name;
            if (name == "." || name == "..") {
                continue;
            }
            Entry listed{std::string(name), EntryKind::other, entry->inode, device, {}};
            // Some file systems give no type, so the entry itself is asked, without following a
            // link; if that fails, the kind stays other.
            if (entry->type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(descriptor, entry->name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                    listed.kind = kindOfMode(status.st_mode);
                }
            } else {
                listed.kind = kindOfType(entry->type);
            }
            read.entries.push_back(std::move(listed));
        }
    }
    sortByName(read.entries);
    return read;
}

std::vector<Entry> list(const std::string& hostDirectory, std::string_view shownName) {
    const std::string path = hostDirectory.empty() ? "." : hostDirectory;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        // Saved first, because later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            RunError::raise(RunError::Kind::pathNotFound, shownName);
        }
        RunError::raiseFromErrno(error, shownName);
    }
    std::vector<Entry> entries;
    struct stat own {};
    if (::fstat(::dirfd(directory), &own) != 0) {
        const int error = errno;
        ::closedir(directory);
        RunError::raiseFromErrno(error, shownName);
    }
    const auto device = static_cast<std::uint64_t>(own.st_dev);
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call, also after an fstatat that may have set it.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            Entry listed{std::string(name),
                         EntryKind::other,
                         static_cast<std::uint64_t>(entry->d_ino),
                         device,
                         {}};
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) ==
                    0) {
                    listed.kind = kindOfMode(status.st_mode);
                }
            } else {
                listed.kind = kindOfType(entry->d_type);
            }
            entries.push_back(std::move(listed));
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        RunError::raiseFromErrno(error, shownName);
    }
    sortByName(entries);
    return entries;
}

} // namespace DirectoryListing
