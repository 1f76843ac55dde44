#include "platform/AtomicWrite.h"

#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/RunError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicWrite {
namespace {

// Raises the run-time error for errno after removing the temporary file, if any.
[[noreturn]] void fail(int errorNumber, const std::string& temporary, std::string_view dosName) {
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
    }
    RunError::raiseFromErrno(errorNumber, dosName);
}

// The directory that holds the host path, where the temporary file goes.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void replaceFile(std::string_view dosName, std::string_view bytes) {
    const DosNames::Resolved resolved = DosNames::resolve(dosName);
    if (resolved.device != DosNames::Device::none) {
        RunError::raise("Path/File access error", dosName);
    }
    std::string target = resolved.hostPath;
    mode_t mode = 0;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            RunError::raise("Path/File access error", dosName);
        }
        // A symbolic link stays a link: its target gets the new content.
        char real[PATH_MAX];
        if (::realpath(target.c_str(), real) == nullptr) {
            fail(errno, {}, dosName);
        }
        target = real;
        // Renaming would replace even a file that may only be read; ask the file first.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) {
            fail(errno, {}, dosName);
        }
        ::close(probe);
        mode = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        fail(errno, {}, dosName);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temporary = directoryOf(target) + "/.scrivora-XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) {
        fail(errno, {}, dosName);
    }
    // Written through the file service, so that its write faults reach a save as well.
    if (const int error = Files::writeAll(descriptor, bytes); error != 0) {
        ::close(descriptor);
        fail(error, temporary, dosName);
    }
    if (::fchmod(descriptor, mode) != 0 || ::fsync(descriptor) != 0) {
        const int error = errno;
        ::close(descriptor);
        fail(error, temporary, dosName);
    }
    if (::close(descriptor) != 0) {
        fail(errno, temporary, dosName);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fail(errno, temporary, dosName);
    }
    // The rename itself is made durable with the directory; a failure here changes nothing
    // of what the file now holds.
    const int directory = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

} // namespace AtomicWrite
