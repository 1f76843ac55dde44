#include "durable/Metadata.h"

#include "host/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace Metadata {
namespace {

using SystemCalls::calls;

// True when a failure to set or remove attribute may pass: one of the system's own
// namespaces, closed to this user or to this file system.
bool mayPass(const std::string& attribute, int error) {
    const bool own = attribute.rfind("user.", 0) == 0 || attribute.rfind("system.", 0) == 0;
    return !own && (error == EPERM || error == ENOTSUP);
}

// The names in a list of attribute names, each ended by a zero byte.
std::vector<std::string> namesIn(std::string_view list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        names.emplace_back(list.data() + at);
        at += names.back().size() + 1;
    }
    return names;
}

// Removes from the new file every attribute that is not in kept.
FileReplace::Result dropOtherAttributes(int to, const std::vector<std::string>& kept,
                                        std::string_view name) {
    const ssize_t listed = calls.flistxattr(to, nullptr, 0);
    if (listed <= 0) {
        return listed == 0 || errno == ENOTSUP ? FileReplace::Result{}
                                               : FileReplace::fromErrno(errno, name);
    }
    std::vector<char> list(static_cast<std::size_t>(listed) + 1);
    const ssize_t length = calls.flistxattr(to, list.data(), list.size());
    if (length < 0) {
        return FileReplace::fromErrno(errno, name);
    }
    for (const std::string& attribute :
         namesIn(std::string_view(list.data(), static_cast<std::size_t>(length)))) {
        bool keep = false;
        for (const std::string& one : kept) {
            keep = keep || one == attribute;
        }
        if (!keep && calls.fremovexattr(to, attribute.c_str()) != 0 && errno != ENODATA &&
            !mayPass(attribute, errno)) {
            return FileReplace::fromErrno(errno, name);
        }
    }
    return {};
}

// Every attribute of the file at fromPath, set on to.
FileReplace::Result copyAttributes(const std::string& fromPath, int to, std::string_view name) {
    const ssize_t listed = calls.listxattr(fromPath.c_str(), nullptr, 0);
    if (listed < 0) {
        return errno == ENOTSUP ? FileReplace::Result{} : FileReplace::fromErrno(errno, name);
    }
    std::vector<char> list(static_cast<std::size_t>(listed) + 1);
    const ssize_t length = calls.listxattr(fromPath.c_str(), list.data(), list.size());
    if (length < 0) {
        return FileReplace::fromErrno(errno, name);
    }
    const std::vector<std::string> names =
        namesIn(std::string_view(list.data(), static_cast<std::size_t>(length)));
    if (FileReplace::Result result = dropOtherAttributes(to, names, name); !result.ok()) {
        return result;
    }
    std::vector<char> value;
    for (const std::string& attribute : names) {
        const ssize_t size = calls.getxattr(fromPath.c_str(), attribute.c_str(), nullptr, 0);
        if (size < 0) {
            return FileReplace::fromErrno(errno, name);
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got =
            calls.getxattr(fromPath.c_str(), attribute.c_str(), value.data(), value.size());
        if (got < 0) {
            return FileReplace::fromErrno(errno, name);
        }
        if (calls.fsetxattr(to, attribute.c_str(), value.data(), static_cast<std::size_t>(got),
                            0) != 0 &&
            !mayPass(attribute, errno)) {
            return FileReplace::fromErrno(errno, name);
        }
    }
    return {};
}

// The process's umask, read where another thread's files are never made under a cleared one
// (umask can only be read by setting it).
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

FileReplace::Result copy(const std::string& fromPath, const struct stat& status, int to,
                         std::string_view name) {
    // Without the privilege to give a file away it stays the copying user's, as any new file.
    if (calls.fchown(to, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
        return FileReplace::fromErrno(errno, name);
    }
    if (calls.fchmod(to, status.st_mode & 07777) != 0) {
        return FileReplace::fromErrno(errno, name);
    }
    return copyAttributes(fromPath, to, name);
}

FileReplace::Result giveNewFileMode(int to, std::string_view name) {
    if (calls.fchmod(to, 0666 & ~currentUmask()) != 0) {
        return FileReplace::fromErrno(errno, name);
    }
    return {};
}

} // namespace Metadata
