#include "durable/TargetName.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace TargetName {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileReplace::Result followLinks(std::string& path, std::string_view name, Links links) {
    // As many links as the kernel follows in one name.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return {};
        }
        // As the kernel's protected_symlinks has it: a link someone else made, in a tree of
        // theirs, would send the write wherever they chose (a file of root's, for a save
        // made as root).
        if (links == Links::trusted && status.st_uid != ::geteuid() && status.st_uid != 0) {
            return FileReplace::failed(FileReplace::Kind::permissionDenied, name);
        }
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t size = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (size <= 0) {
            return FileReplace::fromErrno(size < 0 ? errno : ENOENT, name);
        }
        const std::string next(link.data(), static_cast<std::size_t>(size));
        path = next[0] == '/' ? next : directoryOf(path).append("/").append(next);
    }
    return FileReplace::fromErrno(ELOOP, name);
}

std::string throughDirectory(int directory, const std::string& fileName, const std::string& path) {
    if (::access("/proc/self/fd", X_OK) != 0) {
        return path;
    }
    return "/proc/self/fd/" + std::to_string(directory) + "/" + fileName;
}

} // namespace TargetName
