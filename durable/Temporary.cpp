/*
 * Makes the locked temporary file a new text goes into, and clears away those that ended runs left
 * behind. make tries a file without a name first and falls back on a named one; giveName later
 * links an unnamed file into the directory. Both ways of naming and the clean-up share markedName,
 * so a name can be recomputed from the file itself and compared. The exclusive flock taken at
 * creation is what removeStale tests to tell a file in use from an abandoned one.
 */
#include "durable/Temporary.h"

#include "durable/KeptCopy.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace Temporary {
namespace {

constexpr std::string_view prefix = ".scrivora-copy-";
constexpr std::size_t markLength = 16;

// Tests the form only, which spares opening unrelated files; removeStale checks the mark itself. A
// name from unmarkedName fails on length: 15 + 6 = 21 characters against 15 + 16 = 31.
bool hasTemporaryForm(std::string_view name) {
    if (name.size() != prefix.size() + markLength || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// An unnamed temporary is named later through /proc/self/fd: without it, none is made.
bool canNameUnnamed() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// A name no temporary of ours bears for good (no mark): what a new named temporary is made
// under before it is locked and renamed to its mark.
std::string unmarkedName() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name(prefix);
    for (int k = 0; k < 6; ++k) {
        name.push_back(letters[random() % (sizeof letters - 1)]);
    }
    return name;
}

// An ok result with done false means nothing was made and make goes on to makeNamed. Once the file
// is open done is true, so a failed lock is reported, not retried under a name.
FileReplace::Result makeUnnamed(int directory, std::string_view dosName, File& made, bool& done) {
    // O_EXCL must stay out of these flags: with O_TMPFILE it would forbid the linkat in giveName.
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(directory, ".", O_TMPFILE | O_RDWR, 0600);
    if (!opened.ok()) {
        // A file system without unnamed files: a named one instead.
        done = false;
        const int error = opened.error;
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL
                   ? FileReplace::Result{}
                   : FileReplace::fromErrno(error, dosName);
    }
    done = true;
    if (SystemCalls::calls.flock(opened.value.get(), LOCK_EX) != 0) {
        return FileReplace::fromErrno(errno, dosName);
    }
    made.descriptor = std::move(opened.value);
    made.name.clear();
    return {};
}

FileReplace::Result makeNamed(int directory, std::string_view dosName, File& made) {
    std::string name;
    SystemCalls::Result<Descriptor> opened;
    // Only a name already taken is worth another try; after 100 of them the last EEXIST is
    // reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = unmarkedName();
        opened = SystemCalls::openAt(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (opened.error != EEXIST) {
            break;
        }
    }
    if (!opened.ok()) {
        return FileReplace::fromErrno(opened.error, dosName);
    }
    // Locked, then given its mark as its name: only so is it known for ours. (A kill
    // between the two leaves an empty file that no run removes: not provably ours.)
    const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(opened.value.get());
    const int error = SystemCalls::calls.flock(opened.value.get(), LOCK_EX | LOCK_NB) != 0 ? errno
                      : !status.ok() ? status.error
                                     : 0;
    const std::string marked = markedName(status.value.id);
    // RENAME_NOREPLACE makes a taken marked name fail with EEXIST instead of replacing that file.
    if (error != 0 || SystemCalls::calls.renameat(directory, name.c_str(), directory,
                                                  marked.c_str(), RENAME_NOREPLACE) != 0) {
        // errno is read before unlinkat, which may overwrite it.
        const int failure = error != 0 ? error : errno;
        SystemCalls::calls.unlinkat(directory, name.c_str(), 0);
        return FileReplace::fromErrno(failure, dosName);
    }
    made.descriptor = std::move(opened.value);
    made.name = marked;
    return {};
}

} // namespace

// Device and inode are laid out as 16 bytes, lowest byte first, whatever the host's byte order.
// The same file must yield the same name in a later run, or removeStale would not recognise it.
std::string markedName(FileId id) {
    std::string identity;
    for (const std::uint64_t value :
         {static_cast<std::uint64_t>(id.device), static_cast<std::uint64_t>(id.inode)}) {
        for (int shift = 0; shift < 64; shift += 8) {
            identity.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    const std::uint64_t mark = KeptCopy::hash(identity, KeptCopy::hash("scrivora temporary"));
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(prefix);
    // Highest digit first, leading zeros kept: a mark of 0x1f gives fourteen zeros and then 1f,
    // the length hasTemporaryForm expects.
    for (int shift = 60; shift >= 0; shift -= 4) {
        name.push_back(digits[(mark >> shift) & 0xf]);
    }
    return name;
}

FileReplace::Result make(int directory, std::string_view dosName, File& made) {
    if (canNameUnnamed()) {
        bool done = false;
        if (FileReplace::Result result = makeUnnamed(directory, dosName, made, done);
            done || !result.ok()) {
            return result;
        }
    }
    return makeNamed(directory, dosName, made);
}

FileReplace::Result giveName(int directory, File& temporary, std::string_view dosName) {
    if (!temporary.name.empty()) {
        return {};
    }
    const SystemCalls::Result<FileStatus> status =
        SystemCalls::statusOf(temporary.descriptor.get());
    if (!status.ok()) {
        return FileReplace::fromErrno(status.error, dosName);
    }
    const std::string source = "/proc/self/fd/" + std::to_string(temporary.descriptor.get());
    const std::string marked = markedName(status.value.id);
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW links the open file behind it, not the
    // entry. A taken name fails with EEXIST and temporary.name stays empty.
    if (SystemCalls::calls.linkat(AT_FDCWD, source.c_str(), directory, marked.c_str(),
                                  AT_SYMLINK_FOLLOW) != 0) {
        return FileReplace::fromErrno(errno, dosName);
    }
    temporary.name = marked;
    return {};
}

// The name is forgotten even when unlinkat fails, so a second call does nothing.
void removeName(int directory, File& temporary) {
    if (!temporary.name.empty()) {
        SystemCalls::calls.unlinkat(directory, temporary.name.c_str(), 0);
        temporary.name.clear();
    }
}

bool removeStale(int directory) {
    SystemCalls::Result<Descriptor> listed =
        SystemCalls::openAt(directory, ".", O_RDONLY | O_DIRECTORY);
    DIR* listing = listed.ok() ? ::fdopendir(listed.value.get()) : nullptr;
    if (listing == nullptr) {
        return false;
    }
    listed.value.release(); // closedir closes it
    // Names are gathered before the first unlink, since readdir need not list steadily a directory
    // that changes under it.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (hasTemporaryForm(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        // O_NONBLOCK keeps the open from waiting on a FIFO with such a name; a symbolic link fails
        // through O_NOFOLLOW and is passed over.
        const SystemCalls::Result<Descriptor> opened =
            SystemCalls::openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (!opened.ok()) {
            continue;
        }
        const int held = opened.value.get();
        const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(held);
        // Removed only when the name is its mark, while this program holds the lock, and the
        // name is still that file.
        if (!status.ok() || !S_ISREG(status.value.mode) || markedName(status.value.id) != name ||
            SystemCalls::calls.flock(held, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Looked up again under the lock: since the open, the name may have been removed or given
        // to another file.
        const SystemCalls::Result<FileStatus> named =
            SystemCalls::statusAt(directory, name, AT_SYMLINK_NOFOLLOW);
        if (named.ok() && named.value.id == status.value.id) {
            SystemCalls::calls.unlinkat(directory, name.c_str(), 0);
        }
    }
    return true;
}

} // namespace Temporary
