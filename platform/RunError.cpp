/*
 * Failures leave here as a thrown Failure whose message is built in one place; the errno path
 * picks the words first, then adds the number to the exception in flight.
 */
#include "platform/RunError.h"

#include <cerrno>
#include <cstring>

namespace RunError {

void raise(std::string_view error, std::string_view name) {
    std::string message(error);
    // An empty name leaves the error bare, without a trailing ": ".
    if (!name.empty()) {
        message += ": ";
        message += name;
    }
    throw Failure{message};
}

namespace {

// The system's words for a host errno.
std::string wordsFor(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Permission denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    case EMFILE:
    case ENFILE:
        return "Too many files";
    case EISDIR:
        return "Path/File access error";
    case ENAMETOOLONG:
        return "Bad file name";
    case EIO:
        return "Device I/O error";
    // An errno without wording of its own gets the host's text.
    default:
        return std::strerror(errorNumber);
    }
}

} // namespace

void raiseFromErrno(int errorNumber, std::string_view name) {
    try {
        raise(wordsFor(errorNumber), name);
    } catch (Failure& failure) {
        // Caught by reference, so the bare throw passes on this same object with the number set:
        // ENOENT on MAIN.BAS arrives as "File not found: MAIN.BAS" plus ENOENT.
        failure.errorNumber = errorNumber;
        throw;
    }
}

} // namespace RunError
