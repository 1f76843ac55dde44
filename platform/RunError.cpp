#include "platform/RunError.h"

#include <cerrno>
#include <cstring>

namespace RunError {

void raise(std::string_view error, std::string_view name) {
    std::string message(error);
    if (!name.empty()) {
        message += ": ";
        message += name;
    }
    throw Failure{message};
}

void raiseFromErrno(int errorNumber, std::string_view name) {
    switch (errorNumber) {
    case ENOENT:
        raise("File not found", name);
    case ENOTDIR:
        raise("Path not found", name);
    case EACCES:
    case EPERM:
    case EROFS:
        raise("Permission denied", name);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        raise("Disk full", name);
    case EMFILE:
    case ENFILE:
        raise("Too many files", name);
    case EISDIR:
        raise("Path/File access error", name);
    case ENAMETOOLONG:
        raise("Bad file name", name);
    case EIO:
        raise("Device I/O error", name);
    default:
        raise(std::strerror(errorNumber), name);
    }
}

} // namespace RunError
