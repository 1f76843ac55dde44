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

} // namespace

std::vector<Entry> list(const std::string& hostDirectory, std::string_view shownName) {
    const std::string path = hostDirectory.empty() ? "." : hostDirectory;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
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
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.hostName < b.hostName; });
    return entries;
}

} // namespace DirectoryListing
