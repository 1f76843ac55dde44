/*
 * Encodes and decodes the header of a kept copy and does the positioned reads, writes, hashing and
 * comparing its callers build on. A header goes out through headerBytes, which lays out the
 * numbers with put, and comes back through readHeader, which takes them apart with take and
 * refuses the file if they contradict it. Nothing is held between calls: offsets are explicit and
 * buffers belong to the caller.
 */
#include "durable/KeptRecord.h"

#include "durable/KeptCopy.h"
#include "host/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace KeptRecord {

using KeptCopy::hash;
using KeptCopy::hashStart;

// The eight bytes must already exist in the string, since nothing is appended. 0x1234 is stored as
// 34 12 and six zero bytes, whatever the machine's own byte order.
void put(std::string& to, std::size_t at, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) {
        to[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xff);
    }
}

std::uint64_t take(const char* from) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // overwrite the higher bits gathered so far.
        value = (value << 8) | static_cast<unsigned char>(from[k]);
    }
    return value;
}

// Reads exactly size bytes at offset; false at a short read or an error (errno tells, 0 for
// a short one).
bool readAt(int descriptor, char* to, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count =
            ::pread(descriptor, to + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // End of file sets no errno, so a stale value is cleared here; callers turn 0 into an
            // error of their own choice.
            if (count == 0) {
                errno = 0;
            }
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

int writeAt(int descriptor, const char* from, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so the loop goes on from what was done.
        const ssize_t count = SystemCalls::calls.pwrite(descriptor, from + done, size - done,
                                                        static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

// Rounds up: 0 bytes take 0 blocks, 4096 take 1 and 4097 take 2.
std::uint64_t blockCount(std::uint64_t size) {
    return (size + blockSize - 1) / blockSize;
}

// The hash of size bytes of descriptor from offset, or false when they cannot be read.
bool hashOf(int descriptor, std::uint64_t offset, std::uint64_t size, std::uint64_t& result,
            std::vector<char>& buffer) {
    // Each piece continues the hash of the one before, so the result does not depend on the
    // buffer's size. No bytes give hashStart; after a failure result covers only the part read.
    result = hashStart;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t now =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (!readAt(descriptor, buffer.data(), now, offset + at)) {
            return false;
        }
        result = hash(std::string_view(buffer.data(), now), result);
        at += now;
    }
    return true;
}

// The header of a kept copy of ours open as kept, checked against the copy itself: its
// mark, its own identity, its size; false for anything else.
bool readHeader(int kept, Header& header) {
    struct stat status {};
    char fixed[fixedSize];
    if (::fstat(kept, &status) != 0 || !S_ISREG(status.st_mode) ||
        !readAt(kept, fixed, fixedSize, 0) || std::memcmp(fixed, magic, sizeof magic) != 0) {
        return false;
    }
    for (std::size_t k = 0; k < fieldCount; ++k) {
        header.field[k] = take(fixed + sizeof magic + 8 * k);
    }
    const auto& f = header.field;
    // The copy's own device and inode are in its header, so a duplicate made elsewhere is refused.
    // The limits on the name and the new size come before the sum that uses them, which keeps it
    // from overflowing.
    if (f[versionField] != version || f[blockField] != blockSize ||
        f[keptDevice] != static_cast<std::uint64_t>(status.st_dev) ||
        f[keptInode] != static_cast<std::uint64_t>(status.st_ino) || f[nameLength] == 0 ||
        f[nameLength] > longestName || f[textOffset] % blockSize != 0 ||
        f[newSize] > (std::uint64_t{1} << 50) ||
        fixedSize + f[nameLength] + 8 * blockCount(f[newSize]) > f[textOffset] ||
        f[textOffset] + f[oldSize] != static_cast<std::uint64_t>(status.st_size)) {
        return false;
    }
    std::string rest(f[nameLength] + 8 * blockCount(f[newSize]), '\0');
    if (!readAt(kept, rest.data(), rest.size(), fixedSize)) {
        return false;
    }
    header.fileName = rest.substr(0, f[nameLength]);
    header.blocks.resize(blockCount(f[newSize]));
    for (std::size_t k = 0; k < header.blocks.size(); ++k) {
        header.blocks[k] = take(rest.data() + f[nameLength] + 8 * k);
    }
    // Recovery opens this name relative to the directory, so it must be a plain entry there and
    // not a path leading out of it.
    return header.fileName.find('/') == std::string::npos && header.fileName != "." &&
           header.fileName != "..";
}

// True when size bytes of a at offsetA equal those of b at offsetB.
bool sameBytes(int a, std::uint64_t offsetA, int b, std::uint64_t offsetB, std::uint64_t size,
               std::vector<char>& buffer, std::vector<char>& other) {
    for (std::uint64_t at = 0; at < size;) {
        // The step follows buffer alone, so other must be at least as large.
        const std::size_t now =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (!readAt(a, buffer.data(), now, offsetA + at) ||
            !readAt(b, other.data(), now, offsetB + at) ||
            std::memcmp(buffer.data(), other.data(), now) != 0) {
            return false;
        }
        at += now;
    }
    return true;
}

std::string headerBytes(const Header& header) {
    const auto& f = header.field;
    // textOffset must already be set and leave room for everything below. A 5-byte name and a new
    // text of 10000 bytes (3 blocks) use 128 + 5 + 24 = 157 bytes, so write sets it to 4096.
    std::string bytes(f[textOffset], '\0');
    std::memcpy(bytes.data(), magic, sizeof magic);
    for (std::size_t k = 0; k < fieldCount; ++k) {
        put(bytes, sizeof magic + 8 * k, f[k]);
    }
    std::memcpy(bytes.data() + fixedSize, header.fileName.data(), header.fileName.size());
    for (std::size_t k = 0; k < header.blocks.size(); ++k) {
        put(bytes, fixedSize + header.fileName.size() + 8 * k, header.blocks[k]);
    }
    return bytes;
}

} // namespace KeptRecord
