#include "durable/KeptCopy.h"

#include "durable/KeptRecord.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KeptCopy {

namespace {

constexpr std::string_view suffix = ".scrivora-kept";
constexpr std::string_view hashedPrefix = ".scrivora-kept-";
// The record's format and its reading, shared with the kept copy's writing below.
using namespace KeptRecord;

enum class Holds { oldText, newText, mixed, other };

// What the file open as file (whose status is status) holds, against the kept copy's record.
Holds whatFileHolds(int file, const struct stat& status, int kept, const Header& header) {
    const auto& f = header.field;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::vector<char> buffer(bufferSize);
    std::vector<char> other(bufferSize);
    std::uint64_t found = 0;
    if (size == f[oldSize] && hashOf(file, 0, size, found, buffer) && found == f[oldHash] &&
        sameBytes(file, 0, kept, f[textOffset], size, buffer, other)) {
        return Holds::oldText;
    }
    if (size == f[newSize] && hashOf(file, 0, size, found, buffer) && found == f[newHash]) {
        return Holds::newText;
    }
    // A killed write leaves the new text up to some point followed by the rest of the old:
    // the file's blocks from its start that are the new text's, then exactly the old text's
    // bytes. (The file's change time is no witness: the file system's clock is coarser than
    // the moment recorded, so a change just after it may bear an earlier time.)
    const bool sameFile = f[fileDevice] == static_cast<std::uint64_t>(status.st_dev) &&
                          f[fileInode] == static_cast<std::uint64_t>(status.st_ino);
    if (!sameFile) {
        return Holds::other;
    }
    std::uint64_t written = 0;
    for (std::size_t block = 0; block < header.blocks.size(); ++block) {
        const std::uint64_t length = std::min(blockSize, f[newSize] - written);
        if (written + length > size || !readAt(file, buffer.data(), length, written) ||
            hash(std::string_view(buffer.data(), length)) != header.blocks[block]) {
            break;
        }
        written += length;
    }
    const std::uint64_t wantedSize = std::max(written, f[oldSize]);
    if (size != wantedSize ||
        (written < size &&
         !sameBytes(file, written, kept, f[textOffset] + written, size - written, buffer, other))) {
        return Holds::other;
    }
    return Holds::mixed;
}

int flushDirectory(int directory) {
    return SystemCalls::calls.fsync(directory) != 0 && errno != EINVAL ? errno : 0;
}

// Removes the kept copy (still the file open as kept) and flushes the directory.
int removeKept(int directory, const std::string& keptName, int kept) {
    const SystemCalls::Result<FileStatus> held = SystemCalls::statusOf(kept);
    const SystemCalls::Result<FileStatus> named =
        SystemCalls::statusAt(directory, keptName, AT_SYMLINK_NOFOLLOW);
    if (!held.ok() || !named.ok() || held.value.id != named.value.id) {
        return 0; // no longer under that name: nothing of ours to remove
    }
    if (SystemCalls::calls.unlinkat(directory, keptName.c_str(), 0) != 0) {
        return errno;
    }
    return flushDirectory(directory);
}

// Gives the file at filePath (a mix of the new and the old text, whose status is status) its
// old text back from kept. A file replaced meanwhile is no longer the one the kept copy was
// made for: replaced says so, and nothing is written. 0, or the errno of what failed.
int restoreMixed(int directory, const std::string& fileName, const struct stat& status, int kept,
                 bool& replaced) {
    const int writable = SystemCalls::calls.openat(directory, fileName.c_str(),
                                                   O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (writable < 0) {
        return errno;
    }
    struct stat now {};
    int error = ::fstat(writable, &now) != 0 ? errno : 0;
    replaced = error == 0 && (now.st_dev != status.st_dev || now.st_ino != status.st_ino);
    if (error == 0 && !replaced) {
        error = restore(kept, writable);
    }
    ::close(writable);
    return error;
}

// Recovers with the one kept copy named keptName, if it is ours and no program holds it.
int recoverOne(int directory, const std::string& keptName, std::vector<Left>& left,
               std::string& failedName) {
    const int kept = SystemCalls::calls.openat(directory, keptName.c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (kept < 0) {
        return 0; // gone, or no file: nothing of ours
    }
    struct Closer {
        int descriptor;
        ~Closer() {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    } keptCloser{kept};
    Header header;
    std::uint64_t textHash = 0;
    std::vector<char> buffer(bufferSize);
    if (!readHeader(kept, header) || nameFor(header.fileName) != keptName ||
        ::flock(kept, LOCK_EX | LOCK_NB) != 0 ||
        !hashOf(kept, header.field[textOffset], header.field[oldSize], textHash, buffer) ||
        textHash != header.field[oldHash]) {
        return 0; // not ours, or in use by a running program: never touched
    }
    Left stays{header.fileName, keptName, header.field[textOffset], 0, 0};
    const int file = SystemCalls::calls.openat(directory, header.fileName.c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat status {};
    if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (file >= 0) {
            ::close(file);
        }
        left.push_back(stays);
        return 0;
    }
    const Closer fileCloser{file};
    stays.device = static_cast<std::uint64_t>(status.st_dev);
    stays.inode = static_cast<std::uint64_t>(status.st_ino);
    const Holds holds = whatFileHolds(file, status, kept, header);
    if (holds == Holds::other) {
        left.push_back(stays);
        return 0;
    }
    if (holds == Holds::mixed) {
        bool replaced = false;
        if (const int error = restoreMixed(directory, header.fileName, status, kept, replaced);
            error != 0) {
            failedName = header.fileName;
            return error;
        }
        if (replaced) {
            left.push_back(stays);
            return 0;
        }
    }
    if (const int error = removeKept(directory, keptName, kept); error != 0) {
        failedName = keptName;
        return error;
    }
    return 0;
}

} // namespace

std::uint64_t hash(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

std::string nameFor(std::string_view hostFileName) {
    if (1 + hostFileName.size() + suffix.size() <= NAME_MAX) {
        std::string name(1 + hostFileName.size() + suffix.size(), '.');
        hostFileName.copy(name.data() + 1, hostFileName.size());
        suffix.copy(name.data() + 1 + hostFileName.size(), suffix.size());
        return name;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(hashedPrefix);
    const std::uint64_t value = hash(hostFileName);
    for (int shift = 60; shift >= 0; shift -= 4) {
        name.push_back(digits[(value >> shift) & 0xf]);
    }
    return name;
}

bool looksLikeKeptName(std::string_view hostName) {
    if (hostName.size() == hashedPrefix.size() + 16 &&
        hostName.substr(0, hashedPrefix.size()) == hashedPrefix) {
        return true;
    }
    return hostName.size() > 1 + suffix.size() && hostName[0] == '.' &&
           hostName.substr(hostName.size() - suffix.size()) == suffix;
}

namespace {

// The new text's hashes, whole and per block, into header (whose newSize is set).
int hashNewText(int newText, Header& header, std::vector<char>& buffer) {
    auto& f = header.field;
    f[newHash] = hashStart;
    header.blocks.resize(blockCount(f[newSize]));
    for (std::uint64_t at = 0; at < f[newSize]; at += blockSize) {
        const std::size_t length = static_cast<std::size_t>(std::min(blockSize, f[newSize] - at));
        if (!readAt(newText, buffer.data(), length, at)) {
            return errno != 0 ? errno : EIO;
        }
        const std::string_view block(buffer.data(), length);
        header.blocks[at / blockSize] = hash(block);
        f[newHash] = hash(block, f[newHash]);
    }
    return 0;
}

// Copies the old text of file into the kept copy open as descriptor, after its header; ESTALE
// when what was copied is not the text the header's hash was taken of.
int copyOldText(int file, int descriptor, const Header& header, std::vector<char>& buffer) {
    const auto& f = header.field;
    std::uint64_t copied = 0;
    std::uint64_t check = hashStart;
    for (;;) {
        const ssize_t count =
            ::pread(file, buffer.data(), buffer.size(), static_cast<off_t>(copied));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            break;
        }
        const auto length = static_cast<std::size_t>(count);
        if (const int error = writeAt(descriptor, buffer.data(), length, f[textOffset] + copied);
            error != 0) {
            return error;
        }
        check = hash(std::string_view(buffer.data(), length), check);
        copied += length;
    }
    // What was copied is what was hashed: one version of the file.
    return copied == f[oldSize] && check == f[oldHash] ? 0 : ESTALE;
}

} // namespace

int write(int descriptor, int file, const struct stat& fileStatus, std::string_view hostFileName,
          int newText) {
    struct stat own {};
    struct stat fresh {};
    if (::fstat(descriptor, &own) != 0 || ::fstat(newText, &fresh) != 0) {
        return errno;
    }
    Header header;
    auto& f = header.field;
    f[versionField] = version;
    f[keptDevice] = static_cast<std::uint64_t>(own.st_dev);
    f[keptInode] = static_cast<std::uint64_t>(own.st_ino);
    f[fileDevice] = static_cast<std::uint64_t>(fileStatus.st_dev);
    f[fileInode] = static_cast<std::uint64_t>(fileStatus.st_ino);
    f[oldSize] = static_cast<std::uint64_t>(fileStatus.st_size);
    f[newSize] = static_cast<std::uint64_t>(fresh.st_size);
    f[blockField] = blockSize;
    f[nameLength] = hostFileName.size();
    std::vector<char> buffer(bufferSize);
    if (const int error = hashNewText(newText, header, buffer); error != 0) {
        return error;
    }
    if (!hashOf(file, 0, f[oldSize], f[oldHash], buffer)) {
        return errno != 0 ? errno : ESTALE; // cut short meanwhile
    }
    const std::uint64_t used = fixedSize + hostFileName.size() + 8 * header.blocks.size();
    f[textOffset] = (used + blockSize - 1) / blockSize * blockSize;
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    f[beganSeconds] = static_cast<std::uint64_t>(began.tv_sec);
    f[beganNanoseconds] = static_cast<std::uint64_t>(began.tv_nsec);

    header.fileName = std::string(hostFileName);
    const std::string bytes = headerBytes(header);
    if (const int error = writeAt(descriptor, bytes.data(), bytes.size(), 0); error != 0) {
        return error;
    }
    return copyOldText(file, descriptor, header, buffer);
}

Text textOf(int kept) {
    Header header;
    if (!readHeader(kept, header)) {
        return {};
    }
    return {header.field[textOffset], header.field[oldSize]};
}

int restore(int kept, int descriptor) {
    const Text text = textOf(kept);
    struct stat status {};
    if (text.offset == 0 || ::fstat(descriptor, &status) != 0) {
        return text.offset == 0 ? EINVAL : errno;
    }
    // The new text up to some point followed by the old stays so at every moment of the
    // restore, so that a restore cut short by a kill is recovered like the write it undoes:
    // the file is first cut to the old text's length (its end beyond is the new text's), then
    // the old text written back from its end to its start.
    if (static_cast<std::uint64_t>(status.st_size) > text.size &&
        SystemCalls::calls.ftruncate(descriptor, static_cast<off_t>(text.size)) != 0) {
        return errno;
    }
    std::vector<char> buffer(bufferSize);
    for (std::uint64_t end = text.size; end > 0;) {
        const std::uint64_t start =
            end > buffer.size() ? (end - 1) / buffer.size() * buffer.size() : 0;
        const auto now = static_cast<std::size_t>(end - start);
        if (!readAt(kept, buffer.data(), now, text.offset + start)) {
            return errno != 0 ? errno : EIO;
        }
        if (const int error = writeAt(descriptor, buffer.data(), now, start); error != 0) {
            return error;
        }
        end = start;
    }
    if (SystemCalls::calls.ftruncate(descriptor, static_cast<off_t>(text.size)) != 0 ||
        SystemCalls::calls.fsync(descriptor) != 0) {
        return errno;
    }
    return 0;
}

int recover(const std::string& directory, std::vector<Left>& left, std::string& failedName) {
    // A directory that cannot be listed ends the run: the files in it are not to be read
    // or backed up before their kept copies are dealt with.
    // Every call after this one is made on the directory's own descriptor: a directory
    // swapped for a link meanwhile sends no restore elsewhere.
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY);
    SystemCalls::Result<Descriptor> listed =
        opened.ok() ? SystemCalls::openAt(opened.value.get(), ".", O_RDONLY | O_DIRECTORY)
                    : SystemCalls::Result<Descriptor>{Descriptor(), opened.error};
    DIR* listing = listed.ok() ? ::fdopendir(listed.value.get()) : nullptr;
    if (listing == nullptr) {
        failedName.clear();
        return listed.ok() ? errno : listed.error;
    }
    listed.value.release(); // closedir closes it
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (looksLikeKeptName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        if (const int error = recoverOne(opened.value.get(), name, left, failedName); error != 0) {
            return error;
        }
    }
    return 0;
}

} // namespace KeptCopy
