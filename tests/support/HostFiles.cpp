/*
 * Reads and writes whole files in binary, folds ASCII letters and switches a file's immutable flag
 * through ioctl.
 */
#include "support/HostFiles.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace HostFiles {

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string upper(std::string text) {
    for (char& c : text) {
        // A plain range test keeps the locale out of it, so digits and bytes above 127 stay as
        // they are: "a1z" becomes "A1Z".
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool setImmutable(const std::filesystem::path& path, bool on) {
    // O_NONBLOCK so that a FIFO or device does not hold the open.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // FS_IOC_SETFLAGS replaces the whole set of flags, so the present ones are read first and only
    // one bit is changed. When the read fails, nothing is written and the result is false.
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}

} // namespace HostFiles
