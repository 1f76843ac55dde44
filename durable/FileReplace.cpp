#include "durable/FileReplace.h"

#include "durable/KeptCopy.h"
#include "files/Files.h"
#include "host/HostNames.h"
#include "host/Printer.h"
#include "host/RunError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FileReplace {

struct Pending::Parts {
    std::string dosName;
    std::string path;          // the host file finally named (symbolic links followed)
    std::string directory;     // where path is
    int descriptor = -1;       // the temporary (or, in place, the target itself)
    std::string temporaryPath; // the temporary's name while it has one
    bool inPlace = false;
    bool nothingToDo = false; // the target is the source itself, or NUL
    std::string keptPath;     // a kept copy of our own, removed once the new text is on disk
    int keptDescriptor = -1;  // held open, and so locked, while the kept copy is in use
    bool flushed = false;
    bool gathered = false; // its directory is flushed by flushCommitted, not by commit
    bool checkExpected = false;
    State expected;
    std::string resolvedPath;  // the host path the name gave before links were followed
    int streamDescriptor = -1; // open's temporary, read back by an in-place finish
    bool streaming = false;    // made by open: finish has yet to check the target
};

namespace {

// Every temporary is named so while it has a name: the prefix, then its mark, 16 hexadecimal
// digits of a hash of its own device and inode. A file that bears another name, or has
// another identity than its name says, is no temporary of ours.
constexpr std::string_view temporaryPrefix = ".scrivora-copy-";
constexpr std::size_t markLength = 16;

std::function<void(Stage)> stageHook;
bool namedOnly = false;
// The directories (device and inode) whose stale temporaries this program has removed.
std::set<std::pair<std::uint64_t, std::uint64_t>> cleanedDirectories;
// The gathered commits not yet flushed: the first one's DOS name, and a directory of each
// file system they changed.
std::string firstUnflushed;
std::vector<std::pair<dev_t, std::string>> unflushedDevices;
constexpr std::size_t chunkSize = 1024 * 1024;
// The one buffer every copy reads through, made once.
std::vector<char> chunk;
// The target copyInto resolved, handed to the write it calls next under that name.
std::optional<std::pair<std::string, HostNames::Resolved>> resolvedByCopy;

void reached(Stage stage) {
    if (stageHook) {
        stageHook(stage);
    }
}

Result failed(Kind kind, std::string_view name) {
    return Result{kind, std::string(name), 0};
}

// The directory part of a host path.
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

void removeEntry(const std::string& path) {
    ::unlink(path.c_str());
}

// Flushes a directory, so that a rename or removal in it survives a power loss.
Result flushDirectory(const std::string& directory, std::string_view name) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        // Without the directory open there is no flush, and the change may not survive.
        return fromErrno(errno, name);
    }
    const int synced = ::fsync(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (synced != 0 && error != EINVAL) {
        return fromErrno(error, name);
    }
    return {};
}

// The file a path finally names, following symbolic links one by one, so that a link whose
// target does not exist yet still leads to where that target will be. The last look is that
// file's own status (no link is left to follow): exists says whether there is one, and
// without one lookError says why.
Result finalTarget(std::string& path, std::string_view name, struct stat& status, bool& exists,
                   int& lookError) {
    for (int depth = 0; depth < 40; ++depth) {
        exists = ::lstat(path.c_str(), &status) == 0;
        lookError = exists ? 0 : errno;
        if (!exists || !S_ISLNK(status.st_mode)) {
            return {};
        }
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t size = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (size <= 0) {
            return fromErrno(size < 0 ? errno : ENOENT, name);
        }
        const std::string next(link.data(), static_cast<std::size_t>(size));
        path = next[0] == '/' ? next : directoryOf(path).append("/").append(next);
    }
    return fromErrno(ELOOP, name);
}

State stateFrom(const struct stat& status) {
    State state;
    state.exists = true;
    state.device = static_cast<std::uint64_t>(status.st_dev);
    state.inode = static_cast<std::uint64_t>(status.st_ino);
    state.size = static_cast<std::uint64_t>(status.st_size);
    state.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    state.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    state.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    state.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    state.links = static_cast<std::uint64_t>(status.st_nlink);
    return state;
}

State stateAt(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return State{};
    }
    return stateFrom(status);
}

// The name a temporary of ours with this identity has: the prefix and the mark.
std::string markedName(const struct stat& status) {
    std::string identity;
    for (const std::uint64_t value :
         {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}) {
        for (int shift = 0; shift < 64; shift += 8) {
            identity.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    const std::uint64_t mark = KeptCopy::hash(identity, KeptCopy::hash("scrivora temporary"));
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(temporaryPrefix);
    for (int shift = 60; shift >= 0; shift -= 4) {
        name.push_back(digits[(mark >> shift) & 0xf]);
    }
    return name;
}

bool hasTemporaryForm(std::string_view name) {
    if (name.size() != temporaryPrefix.size() + markLength ||
        name.substr(0, temporaryPrefix.size()) != temporaryPrefix) {
        return false;
    }
    for (const char c : name.substr(temporaryPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Removes the temporaries a killed run left in the directory: ours by their mark (a name
// that is the hash of the file's own identity), stale because no running program holds
// their lock. Once per directory and program. The listing is a clean-up only: a directory
// that cannot be read is passed over (what it would have found stays for the next run).
Result removeStaleTemporaries(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 ||
        !cleanedDirectories
             .emplace(static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino))
             .second) {
        return {};
    }
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        cleanedDirectories.erase(
            {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
        return {};
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (hasTemporaryForm(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string path = std::string(directory).append("/").append(name);
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // Removed only when the name is its mark, while this program holds the lock, and the
        // name is still that file.
        if (::fstat(descriptor, &held) == 0 && S_ISREG(held.st_mode) && markedName(held) == name &&
            ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            removeEntry(path);
        }
        ::close(descriptor);
    }
    return {};
}

bool unnamedTemporariesWork() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc && !namedOnly;
}

// A new temporary file in directory, locked for as long as this program holds it open:
// unnamed where the file system allows it, else under a name of our own (temporaryPath).
Result makeTemporary(const std::string& directory, std::string_view name, int& descriptor,
                     std::string& temporaryPath) {
    if (unnamedTemporariesWork()) {
        descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            if (::flock(descriptor, LOCK_EX) != 0) {
                const int error = errno;
                ::close(descriptor);
                descriptor = -1;
                return fromErrno(error, name);
            }
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return fromErrno(errno, name);
        }
    }
    {
        std::string path = directory + "/" + std::string(temporaryPrefix) + "XXXXXX";
        int made = -1;
        int error = 0;
        {
            made = ::mkostemp(path.data(), O_CLOEXEC);
            error = errno;
        }
        if (made < 0) {
            return fromErrno(error, name);
        }
        // Locked, then given its mark as its name: only so is it known for ours. (A kill
        // between the two leaves an empty file that no run removes: not provably ours.)
        struct stat held {};
        if (::flock(made, LOCK_EX | LOCK_NB) != 0 || ::fstat(made, &held) != 0) {
            error = errno;
            ::unlink(path.c_str());
            ::close(made);
            return fromErrno(error, name);
        }
        const std::string marked = directory + "/" + markedName(held);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, marked.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            ::unlink(path.c_str());
            ::close(made);
            return fromErrno(error, name);
        }
        descriptor = made;
        temporaryPath = marked;
        return {};
    }
}

// Gives the unnamed temporary its name in directory, its mark, for the moment of a rename.
Result nameTemporary(int descriptor, const std::string& directory, std::string_view name,
                     std::string& temporaryPath) {
    const std::string source = "/proc/self/fd/" + std::to_string(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return fromErrno(errno, name);
    }
    const std::string path = directory + "/" + markedName(status);
    int linked = 0;
    int error = 0;
    {
        linked = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        error = errno;
    }
    if (linked != 0) {
        return fromErrno(error, name);
    }
    temporaryPath = path;
    return {};
}

// Removes from the new file every extended attribute that the old one (whose attribute
// names are kept, each ended by a zero byte) lacks: what the temporary inherited from its
// directory's default ACL is no part of the file.
Result dropOtherAttributes(int to, std::string_view kept, std::string_view name) {
    const ssize_t listed = ::flistxattr(to, nullptr, 0);
    if (listed <= 0) {
        return listed == 0 || errno == ENOTSUP ? Result{} : fromErrno(errno, name);
    }
    std::vector<char> names(static_cast<std::size_t>(listed) + 1);
    const ssize_t length = ::flistxattr(to, names.data(), names.size());
    if (length < 0) {
        return fromErrno(errno, name);
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
        const std::string attribute(names.data() + at);
        at += attribute.size() + 1;
        bool keep = false;
        for (std::size_t k = 0; k < kept.size() && !keep;) {
            const std::string_view one(kept.data() + k);
            keep = one == attribute;
            k += one.size() + 1;
        }
        if (!keep && ::fremovexattr(to, attribute.c_str()) != 0 && errno != ENODATA) {
            const bool own = attribute.rfind("user.", 0) == 0 || attribute.rfind("system.", 0) == 0;
            if (own || (errno != EPERM && errno != ENOTSUP)) {
                return fromErrno(errno, name);
            }
        }
    }
    return {};
}

// Gives the new file what the user set on the old one: owner and group (where this process
// may), permission bits, every extended attribute (the ACLs among them).
Result copyMetadata(const std::string& from, const struct stat& status, int to,
                    std::string_view name) {
    // Without the privilege to give a file away it stays the copying user's, as any new file.
    if (::fchown(to, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
        return fromErrno(errno, name);
    }
    if (::fchmod(to, status.st_mode & 07777) != 0) {
        return fromErrno(errno, name);
    }
    const ssize_t listed = ::listxattr(from.c_str(), nullptr, 0);
    if (listed < 0) {
        return errno == ENOTSUP ? Result{} : fromErrno(errno, name);
    }
    std::vector<char> names(static_cast<std::size_t>(listed) + 1);
    const ssize_t length = ::listxattr(from.c_str(), names.data(), names.size());
    if (length < 0) {
        return fromErrno(errno, name);
    }
    if (Result result = dropOtherAttributes(
            to, std::string_view(names.data(), static_cast<std::size_t>(length)), name);
        !result.ok()) {
        return result;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
        const std::string attribute(names.data() + at);
        at += attribute.size() + 1;
        const ssize_t size = ::getxattr(from.c_str(), attribute.c_str(), nullptr, 0);
        if (size < 0) {
            return fromErrno(errno, name);
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::getxattr(from.c_str(), attribute.c_str(), value.data(), value.size());
        if (got < 0) {
            return fromErrno(errno, name);
        }
        if (::fsetxattr(to, attribute.c_str(), value.data(), static_cast<std::size_t>(got), 0) !=
            0) {
            // The system's own namespaces (security., trusted.) may be closed to this user;
            // what the user can set (user., the ACLs) must arrive.
            const bool own = attribute.rfind("user.", 0) == 0 || attribute.rfind("system.", 0) == 0;
            if (own || (errno != EPERM && errno != ENOTSUP)) {
                return fromErrno(errno, name);
            }
        }
    }
    return {};
}

// What a copy read of source, total bytes, was one version of it: the same state after the
// copy as before it, and exactly as many bytes as the file holds.
Result sameVersion(int source, const struct stat& before, std::uint64_t total,
                   std::string_view sourceName) {
    struct stat after {};
    if (::fstat(source, &after) != 0) {
        return fromErrno(errno, sourceName);
    }
    if (!(stateFrom(after) == stateFrom(before)) ||
        total != static_cast<std::uint64_t>(after.st_size)) {
        return failed(Kind::changedWhileCopied, sourceName);
    }
    return {};
}

// Reads the whole source into output and makes sure what was read is one version of it:
// the same state after the reading as before, and exactly as many bytes as it holds.
Result pumpWhole(int source, const struct stat& before, std::string_view sourceName,
                 const std::function<Result(std::string_view)>& sink) {
    chunk.resize(chunkSize);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(source, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fromErrno(errno, sourceName);
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(count);
        if (Result result = sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
            !result.ok()) {
            return result;
        }
    }
    return sameVersion(source, before, total, sourceName);
}

// The same for a copy into a host file: the kernel copies the bytes (Files::copyAll).
Result copyWhole(int source, const struct stat& before, std::string_view sourceName,
                 const Output& output) {
    std::uint64_t total = 0;
    if (const int error = Files::copyAll(source, output.descriptor, total)) {
        // One call reads and writes: its failure is the copy's, named by the file it makes.
        return fromErrno(error, output.name);
    }
    return sameVersion(source, before, total, sourceName);
}

// The DOS name of a file beside the target: the target's directory part and hostName.
std::string besideTarget(std::string_view dosName, const std::string& hostName) {
    const auto separator = dosName.find_last_of("\\/:");
    return std::string(separator == std::string_view::npos ? ""
                                                           : dosName.substr(0, separator + 1)) +
           hostName;
}

// Makes the kept copy of the file at path (whose status is status) under the new name
// keptPath, flushed: its record (KeptCopy) and its old text, the new text's hashes read from
// newText. The kept copy stays open as keptDescriptor, whose lock tells other programs that it
// is in use. A name already there, whatever it is, is not ours to use: fileExists.
Result keepOldText(const std::string& path, const struct stat& status, const std::string& keptPath,
                   std::string_view dosName, int newText, int& keptDescriptor) {
    const std::string keptName = besideTarget(dosName, fileNameOf(keptPath));
    const int source = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) {
        return fromErrno(errno, dosName);
    }
    int descriptor = -1;
    std::string temporaryPath;
    Result result = makeTemporary(directoryOf(keptPath), keptName, descriptor, temporaryPath);
    if (result.ok()) {
        const int error = KeptCopy::write(descriptor, source, status, fileNameOf(path), newText);
        if (error == ESTALE) {
            result = failed(Kind::changedWhileRead, dosName);
        } else if (error != 0) {
            result = fromErrno(error, keptName);
        } else {
            struct stat after {};
            if (::fstat(source, &after) != 0) {
                result = fromErrno(errno, dosName);
            } else if (!(stateFrom(after) == stateFrom(status))) {
                result = failed(Kind::changedWhileRead, dosName);
            }
        }
    }
    ::close(source);
    if (result.ok()) {
        result = copyMetadata(path, status, descriptor, keptName);
    }
    if (result.ok() && ::fsync(descriptor) != 0) {
        result = fromErrno(errno, keptName);
    }
    if (result.ok()) {
        const int linked =
            temporaryPath.empty()
                ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
                           AT_FDCWD, keptPath.c_str(), AT_SYMLINK_FOLLOW)
                : ::link(temporaryPath.c_str(), keptPath.c_str());
        if (linked != 0) {
            result =
                errno == EEXIST ? failed(Kind::fileExists, keptName) : fromErrno(errno, keptName);
        }
    }
    if (!temporaryPath.empty()) {
        removeEntry(temporaryPath);
    }
    if (result.ok()) {
        result = flushDirectory(directoryOf(keptPath), keptName);
    }
    if (result.ok()) {
        keptDescriptor = descriptor;
        reached(Stage::keptCopyMade);
    } else if (descriptor >= 0) {
        ::close(descriptor);
    }
    return result;
}

// The in-place path of write, from the new text in the temporary newText: the old text kept
// on disk first, in a kept copy that records what it was made for, then the file itself
// written. A kept copy of the file left by an earlier run was dealt with before the run read
// anything in the directory (KeptCopy::recover); one still there is not ours to replace.
Result writeInPlace(Pending::Parts& parts, const struct stat& status, int newText) {
    parts.inPlace = true;
    const std::string keptPath = parts.directory + "/" + KeptCopy::nameFor(fileNameOf(parts.path));
    parts.keptPath = keptPath;
    if (Result result =
            keepOldText(parts.path, status, keptPath, parts.dosName, newText, parts.keptDescriptor);
        !result.ok()) {
        parts.keptPath.clear();
        return result;
    }
    if (parts.checkExpected && !(stateAt(parts.path) == parts.expected)) {
        return failed(Kind::changedWhileRead, parts.dosName);
    }
    parts.descriptor = ::open(parts.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (parts.descriptor < 0) {
        return fromErrno(errno, parts.dosName);
    }
    Result result;
    // Its first half (whole 4 KiB blocks) first, where a test may stop it, then the rest.
    struct stat fresh {};
    off_t half = 0;
    if (::fstat(newText, &fresh) != 0) {
        result = fromErrno(errno, parts.dosName);
    } else {
        half = fresh.st_size / 2 / 4096 * 4096;
        chunk.resize(chunkSize);
        for (off_t at = 0; result.ok() && at < half;) {
            const ssize_t count = ::pread(newText, chunk.data(),
                                          static_cast<std::size_t>(std::min<off_t>(
                                              static_cast<off_t>(chunk.size()), half - at)),
                                          at);
            if (count <= 0) {
                result = fromErrno(count < 0 ? errno : EIO, parts.dosName);
            } else if (const int error = Files::writeAll(
                           parts.descriptor,
                           std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
                result = fromErrno(error, parts.dosName);
            } else {
                at += count;
            }
        }
    }
    if (result.ok()) {
        reached(Stage::halfWrittenInPlace);
        std::uint64_t copied = 0;
        if (::lseek(newText, half, SEEK_SET) != half) {
            result = fromErrno(errno, parts.dosName);
        } else if (const int error = Files::copyAll(newText, parts.descriptor, copied)) {
            result = fromErrno(error, parts.dosName);
        }
    }
    if (result.ok()) {
        reached(Stage::written);
        const off_t length = ::lseek(parts.descriptor, 0, SEEK_CUR);
        if (length < 0 || ::ftruncate(parts.descriptor, length) != 0) {
            result = fromErrno(errno, parts.dosName);
        }
    }
    if (result.ok()) {
        if (::fsync(parts.descriptor) != 0) {
            result = fromErrno(errno, parts.dosName);
        }
        parts.flushed = true;
    }
    if (!result.ok()) {
        if (KeptCopy::restore(parts.keptDescriptor, parts.descriptor) == 0) {
            removeEntry(parts.keptPath);
            parts.keptPath.clear();
        }
        return result;
    }
    reached(Stage::writtenInPlace);
    return {};
}

// Whether a failure to resolve a name says that it reaches no file (no such name or
// directory), rather than that a host call failed on the way.
bool isNotFound(const RunError::Failure& failure) {
    return failure.errorNumber == 0 || failure.errorNumber == ENOENT ||
           failure.errorNumber == ENOTDIR;
}

} // namespace

Result fromErrno(int errorNumber, std::string_view name) {
    Kind kind = Kind::otherError;
    switch (errorNumber) {
    case ENOENT:
        kind = Kind::fileNotFound;
        break;
    case ENOTDIR:
        kind = Kind::pathNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        kind = Kind::permissionDenied;
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        kind = Kind::diskFull;
        break;
    case EMFILE:
    case ENFILE:
        kind = Kind::tooManyFiles;
        break;
    case EISDIR:
        kind = Kind::accessError;
        break;
    case ENAMETOOLONG:
        kind = Kind::badFileName;
        break;
    case EIO:
        kind = Kind::deviceError;
        break;
    default:
        break;
    }
    return Result{kind, std::string(name), kind == Kind::otherError ? errorNumber : 0};
}

RunError::Failure failureOf(const Result& result) {
    using To = RunError::Kind;
    RunError::Failure failure;
    failure.name = result.name;
    switch (result.kind) {
    case Kind::done:
    case Kind::otherError:
        return RunError::fromErrno(result.errorNumber, result.name);
    case Kind::sourceMissing:
    case Kind::fileNotFound:
        failure.kind = To::fileNotFound;
        break;
    case Kind::pathNotFound:
        failure.kind = To::pathNotFound;
        break;
    case Kind::permissionDenied:
        failure.kind = To::permissionDenied;
        break;
    case Kind::diskFull:
        failure.kind = To::diskFull;
        break;
    case Kind::tooManyFiles:
        failure.kind = To::tooManyFiles;
        break;
    case Kind::accessError:
        failure.kind = To::accessError;
        break;
    case Kind::badFileName:
        failure.kind = To::badFileName;
        break;
    case Kind::deviceError:
        failure.kind = To::deviceError;
        break;
    case Kind::fileExists:
        failure.kind = To::fileExists;
        break;
    case Kind::changedWhileRead:
        failure.kind = To::changedWhileRead;
        break;
    case Kind::changedWhileCopied:
        failure.kind = To::changedWhileCopied;
        break;
    case Kind::targetIsSource:
        failure.kind = To::noBackupPossible;
        break;
    }
    return failure;
}

void raise(const Result& result) {
    throw failureOf(result);
}

State stateOf(std::string_view name) {
    HostNames::Resolved resolved;
    try {
        resolved = HostNames::resolve(name);
    } catch (const RunError::Failure& failure) {
        if (!isNotFound(failure)) {
            throw; // a directory that could not be read says nothing of the file
        }
        return State{};
    }
    if (resolved.device != HostNames::Device::none || !resolved.exists) {
        return State{};
    }
    return stateAt(resolved.hostPath);
}

Result Output::write(std::string_view bytes) const {
    if (const int error = Files::writeAll(descriptor, bytes)) {
        return fromErrno(error, name);
    }
    return {};
}

Pending::Pending(Pending&& other) noexcept : parts(std::exchange(other.parts, nullptr)) {}

Pending& Pending::operator=(Pending&& other) noexcept {
    std::swap(parts, other.parts);
    return *this;
}

Pending::~Pending() {
    if (parts == nullptr) {
        return;
    }
    if (parts->descriptor >= 0) {
        ::close(parts->descriptor);
    }
    // A kept copy still there is left, unlocked, for the next program to restore from.
    if (parts->keptDescriptor >= 0) {
        ::close(parts->keptDescriptor);
    }
    if (parts->streamDescriptor >= 0) {
        ::close(parts->streamDescriptor);
    }
    if (!parts->temporaryPath.empty()) {
        removeEntry(parts->temporaryPath);
    }
    delete parts;
}

// The unit's helpers reach a Pending's parts through this.
struct Access {
    static Pending::Parts*& partsOf(Pending& pending) { return pending.parts; }
};

namespace {

// The part of write that finds the target: the name resolved (or taken as copyInto resolved
// it), and for a name of the user's its symbolic links followed. Fills parts' paths; exists
// and status tell what is there now, statError why nothing is.
Result findTarget(Pending::Parts& parts, const Request& request, struct stat& status, bool& exists,
                  int& statError) {
    // copyInto has just resolved its target: the same name is not resolved twice.
    const HostNames::Resolved target = resolvedByCopy && resolvedByCopy->first == request.target
                                           ? std::move(resolvedByCopy->second)
                                           : HostNames::resolve(request.target);
    resolvedByCopy.reset();
    if (target.device != HostNames::Device::none) {
        return failed(Kind::accessError, request.target);
    }
    parts.resolvedPath = target.hostPath;
    parts.path = target.hostPath;
    if (request.ownName) {
        // Never followed: a link, a directory or a FIFO under the system's own name is not
        // the system's, and nothing is written through it.
        exists = ::lstat(parts.path.c_str(), &status) == 0;
        statError = exists ? 0 : errno;
        if (exists && !S_ISREG(status.st_mode)) {
            return failed(Kind::fileExists, request.target);
        }
    } else if (Result result = finalTarget(parts.path, request.target, status, exists, statError);
               !result.ok()) {
        return result;
    }
    parts.directory = directoryOf(parts.path);
    return {};
}

// The checks of the target before anything replaces it: still as expected, a regular file,
// one that may be written.
Result checkTarget(const Pending::Parts& parts, const Request& request, const struct stat& status,
                   bool exists, int statError) {
    if (parts.checkExpected && !(parts.expected == (exists ? stateFrom(status) : State{}))) {
        return failed(Kind::changedWhileRead, request.target);
    }
    if (exists) {
        if (!S_ISREG(status.st_mode)) {
            return failed(Kind::accessError, request.target);
        }
        if (request.ownName) {
            return {}; // the system's own file, renamed over whatever its bits
        }
        // A rename would replace even a file that may only be read, and root may write any
        // file: a file without a single write bit is refused all the same.
        if ((status.st_mode & 0222) == 0) {
            return failed(Kind::permissionDenied, request.target);
        }
        // What an open for writing would answer (a read-only file system, no write
        // permission for this user, a busy program text), asked without opening it.
        if (::faccessat(AT_FDCWD, parts.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return fromErrno(errno, request.target);
        }
    } else if (statError != ENOENT) {
        return fromErrno(statError, request.target);
    }
    return {};
}

// What the temporary gets once its content is written: the old file's owner, group, mode and
// attributes, those of metadataFrom (a copy's source) when given, or a new file's mode.
Result finishMetadata(Pending::Parts& parts, const struct stat& status, bool exists,
                      const std::pair<std::string, struct stat>* metadataFrom,
                      std::string_view name) {
    // After the content: a write by another user than the owner would clear set-id bits.
    if (metadataFrom != nullptr) {
        return copyMetadata(metadataFrom->first, metadataFrom->second, parts.descriptor, name);
    }
    if (exists) {
        return copyMetadata(parts.path, status, parts.descriptor, name);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(parts.descriptor, 0666 & ~mask) != 0) {
        return fromErrno(errno, name);
    }
    return {};
}

Result flushEach(Pending::Parts& parts, Flush flush, std::string_view name) {
    if (flush == Flush::each) {
        if (::fsync(parts.descriptor) != 0) {
            return fromErrno(errno, name);
        }
        parts.flushed = true;
        reached(Stage::flushed);
    }
    return {};
}

// write, with the source whose metadata a copy onto the system's own name gets (copyInto).
Result writeFrom(const Request& request, const Writer& writer, Pending& pending, Flush flush,
                 const std::pair<std::string, struct stat>* source) {
    pending = Pending();
    Pending::Parts& parts = *(Access::partsOf(pending) = new Pending::Parts);
    parts.dosName = std::string(request.target);
    parts.gathered = flush == Flush::gathered;
    if (request.expected != nullptr) {
        parts.checkExpected = true;
        parts.expected = *request.expected;
    }
    struct stat status {};
    bool exists = false;
    int statError = 0;
    if (Result result = findTarget(parts, request, status, exists, statError); !result.ok()) {
        return result;
    }
    if (Result result = checkTarget(parts, request, status, exists, statError); !result.ok()) {
        return result;
    }
    if (Result result = removeStaleTemporaries(parts.directory); !result.ok()) {
        return result;
    }
    if (Result result =
            makeTemporary(parts.directory, request.target, parts.descriptor, parts.temporaryPath);
        !result.ok()) {
        return result;
    }
    reached(Stage::temporaryMade);
    if (Result result = writer(Output{parts.descriptor, parts.dosName}); !result.ok()) {
        return result;
    }
    if (exists && status.st_nlink > 1 && !request.ownName) {
        // Written over its old text from the temporary, once the old text is on disk: never
        // gathered.
        parts.gathered = false;
        parts.streamDescriptor = std::exchange(parts.descriptor, -1);
        if (!parts.temporaryPath.empty()) {
            removeEntry(std::exchange(parts.temporaryPath, {}));
        }
        return writeInPlace(parts, status, parts.streamDescriptor);
    }
    reached(Stage::written);
    if (Result result = finishMetadata(parts, status, exists, request.ownName ? source : nullptr,
                                       request.target);
        !result.ok()) {
        return result;
    }
    return flushEach(parts, flush, request.target);
}

} // namespace

Result write(const Request& request, const Writer& writer, Pending& pending, Flush flush) {
    return writeFrom(request, writer, pending, flush, nullptr);
}

Result open(std::string_view target, Pending& pending) {
    pending = Pending();
    pending.parts = new Pending::Parts;
    Pending::Parts& parts = *pending.parts;
    parts.dosName = std::string(target);
    parts.streaming = true;
    struct stat status {};
    bool exists = false;
    int statError = 0;
    if (Result result = findTarget(parts, Request{target}, status, exists, statError);
        !result.ok()) {
        return result;
    }
    if (Result result = removeStaleTemporaries(parts.directory); !result.ok()) {
        return result;
    }
    if (Result result =
            makeTemporary(parts.directory, target, parts.descriptor, parts.temporaryPath);
        !result.ok()) {
        return result;
    }
    reached(Stage::temporaryMade);
    return {};
}

Output outputOf(const Pending& pending) {
    if (pending.parts == nullptr) {
        return {};
    }
    return Output{pending.parts->descriptor, pending.parts->dosName};
}

Result finish(const Request& request, Pending& pending, Flush flush) {
    Pending::Parts* found = pending.parts;
    if (found == nullptr || !found->streaming) {
        return failed(Kind::otherError, request.target);
    }
    Pending::Parts& parts = *found;
    parts.streaming = false;
    parts.gathered = flush == Flush::gathered;
    if (request.expected != nullptr) {
        parts.checkExpected = true;
        parts.expected = *request.expected;
    }
    reached(Stage::written);
    // The target as it is now, found the way open found it: in the temporary's directory.
    std::string path = parts.resolvedPath;
    struct stat status {};
    bool exists = false;
    int statError = 0;
    if (Result result = finalTarget(path, request.target, status, exists, statError);
        !result.ok()) {
        return result;
    }
    if (path != parts.path) {
        return failed(Kind::changedWhileRead, request.target);
    }
    if (Result result = checkTarget(parts, request, status, exists, statError); !result.ok()) {
        return result;
    }
    if (exists && status.st_nlink > 1) {
        // Written in place from the temporary, after its old text is on disk; never gathered.
        parts.gathered = false;
        parts.streamDescriptor = std::exchange(parts.descriptor, -1);
        if (!parts.temporaryPath.empty()) {
            removeEntry(std::exchange(parts.temporaryPath, {}));
        }
        return writeInPlace(parts, status, parts.streamDescriptor);
    }
    if (Result result = finishMetadata(parts, status, exists, nullptr, request.target);
        !result.ok()) {
        return result;
    }
    return flushEach(parts, flush, request.target);
}

Result flushGathered(std::span<Pending> pending) {
    std::set<dev_t> flushedDevices;
    for (Pending& one : pending) {
        Pending::Parts* parts = one.parts;
        if (parts == nullptr || parts->flushed || parts->descriptor < 0) {
            continue;
        }
        struct stat status {};
        if (::fstat(parts->descriptor, &status) != 0) {
            return fromErrno(errno, parts->dosName);
        }
        if (flushedDevices.insert(status.st_dev).second && ::syncfs(parts->descriptor) != 0) {
            return fromErrno(errno, parts->dosName);
        }
    }
    for (Pending& one : pending) {
        if (one.parts != nullptr) {
            one.parts->flushed = true;
        }
    }
    reached(Stage::flushed);
    return {};
}

Result commit(Pending& pending) {
    Pending::Parts* parts = pending.parts;
    if (parts == nullptr || parts->nothingToDo) {
        pending = Pending();
        return {};
    }
    if (!parts->flushed && parts->descriptor >= 0 && ::fsync(parts->descriptor) != 0) {
        return fromErrno(errno, parts->dosName);
    }
    if (parts->inPlace) {
        if (!parts->keptPath.empty()) {
            int removed = 0;
            int error = 0;
            {
                removed = ::unlink(parts->keptPath.c_str());
                error = errno;
            }
            if (removed != 0) {
                // The run ends with this error, the file unchanged: it gets its old text back
                // (and the next run, finding the file so, removes the kept copy).
                (void)KeptCopy::restore(parts->keptDescriptor, parts->descriptor);
                return fromErrno(error, parts->dosName);
            }
            parts->keptPath.clear();
            Result result = flushDirectory(parts->directory, parts->dosName);
            pending = Pending();
            return result;
        }
        pending = Pending();
        return {};
    }
    // The last look, right before the rename, leaves another program only the rename
    // itself as the moment in which a change of its could still be overwritten.
    if (parts->checkExpected && !(stateAt(parts->path) == parts->expected)) {
        return failed(Kind::changedWhileRead, parts->dosName);
    }
    if (parts->temporaryPath.empty()) {
        if (Result result = nameTemporary(parts->descriptor, parts->directory, parts->dosName,
                                          parts->temporaryPath);
            !result.ok()) {
            return result;
        }
    }
    reached(Stage::linked);
    int renamed = 0;
    int error = 0;
    {
        renamed = ::rename(parts->temporaryPath.c_str(), parts->path.c_str());
        error = errno;
    }
    if (renamed != 0) {
        return fromErrno(error, parts->dosName);
    }
    parts->temporaryPath.clear();
    reached(Stage::renamed);
    if (parts->gathered) {
        // On disk with the next flushCommitted (or the next gathered flush's syncfs).
        struct stat directory {};
        if (::stat(parts->directory.c_str(), &directory) != 0) {
            return fromErrno(errno, parts->dosName);
        }
        if (firstUnflushed.empty()) {
            firstUnflushed = parts->dosName;
        }
        bool known = false;
        for (const auto& [device, path] : unflushedDevices) {
            known = known || device == directory.st_dev;
        }
        if (!known) {
            unflushedDevices.emplace_back(directory.st_dev, parts->directory);
        }
        pending = Pending();
        return {};
    }
    Result result = flushDirectory(parts->directory, parts->dosName);
    pending = Pending();
    return result;
}

Result flushCommitted() {
    const std::string name = std::exchange(firstUnflushed, {});
    const auto devices = std::exchange(unflushedDevices, {});
    for (const auto& [device, path] : devices) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return fromErrno(errno, name);
        }
        const int synced = ::syncfs(descriptor);
        const int error = errno;
        ::close(descriptor);
        if (synced != 0) {
            return fromErrno(error, name);
        }
    }
    return {};
}

bool sameDirectory(const Pending& first, const Pending& second) {
    const auto waits = [](const Pending& one) {
        return one.parts != nullptr && !one.parts->nothingToDo;
    };
    return !waits(first) || !waits(second) || first.parts->directory == second.parts->directory;
}

std::pair<std::uint64_t, std::uint64_t> identityOf(const Pending& pending) {
    struct stat status {};
    if (pending.parts == nullptr || pending.parts->nothingToDo || pending.parts->descriptor < 0 ||
        ::fstat(pending.parts->descriptor, &status) != 0) {
        return {0, 0};
    }
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Result replace(const Request& request, const Writer& writer) {
    Pending pending;
    if (Result result = write(request, writer, pending); !result.ok()) {
        return result;
    }
    return commit(pending);
}

namespace {
Result copyInto(std::string_view from, const Request& request, Pending* gathered);
}

Result copy(std::string_view from, const Request& request) {
    return copyInto(from, request, nullptr);
}

Result copyGathered(std::string_view from, const Request& request, Pending& pending) {
    pending = Pending();
    return copyInto(from, request, &pending);
}

namespace {
Result copyInto(std::string_view from, const Request& request, Pending* gathered) {
    // A source that cannot be found, even for want of its directory, is nothing to copy.
    HostNames::Resolved source;
    try {
        source = HostNames::resolve(from);
    } catch (const RunError::Failure& failure) {
        if (!isNotFound(failure)) {
            throw; // a directory that could not be read is no missing source
        }
        return failed(Kind::sourceMissing, from);
    }
    if (source.device != HostNames::Device::none) {
        return failed(Kind::accessError, from);
    }
    const int descriptor = ::open(source.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT ? failed(Kind::sourceMissing, from) : fromErrno(errno, from);
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat sourceStatus {};
    if (::fstat(descriptor, &sourceStatus) != 0) {
        return fromErrno(errno, from);
    }
    if (S_ISDIR(sourceStatus.st_mode)) {
        return failed(Kind::accessError, from);
    }

    const HostNames::Resolved target = HostNames::resolve(request.target);
    if (target.device == HostNames::Device::nul) {
        return {};
    }
    if (target.device == HostNames::Device::printer && request.printJob != nullptr) {
        return pumpWhole(descriptor, sourceStatus, from, [&request](std::string_view bytes) {
            request.printJob->write(bytes);
            return Result{};
        });
    }
    if (target.device != HostNames::Device::none) {
        return failed(Kind::accessError, request.target);
    }
    // The same file under another name: copying it onto itself would change nothing. The
    // system's own name is looked at itself, never through a link.
    State now;
    if (request.ownName) {
        struct stat own {};
        if (::lstat(target.hostPath.c_str(), &own) == 0 && S_ISREG(own.st_mode)) {
            now = stateFrom(own);
        }
    } else if (target.exists) {
        now = stateAt(target.hostPath);
    }
    if (now.exists && now.device == static_cast<std::uint64_t>(sourceStatus.st_dev) &&
        now.inode == static_cast<std::uint64_t>(sourceStatus.st_ino)) {
        if (request.ownName) {
            // A second name of the file itself: the backup would be the file.
            return failed(Kind::targetIsSource, request.target);
        }
        if (request.expected != nullptr && !(*request.expected == now)) {
            return failed(Kind::changedWhileRead, request.target);
        }
        return {};
    }
    const Writer writer = [&](const Output& output) {
        return copyWhole(descriptor, sourceStatus, from, output);
    };
    resolvedByCopy.emplace(std::string(request.target), target);
    const std::pair<std::string, struct stat> metadata{source.hostPath, sourceStatus};
    if (gathered != nullptr) {
        return writeFrom(request, writer, *gathered, Flush::gathered, &metadata);
    }
    Pending pending;
    if (Result result = writeFrom(request, writer, pending, Flush::each, &metadata); !result.ok()) {
        return result;
    }
    return commit(pending);
}
} // namespace

std::string hostNameOf(std::string_view name) {
    return fileNameOf(HostNames::resolve(name).hostPath);
}

std::string keptCopyName(std::string_view hostFileName) {
    return KeptCopy::nameFor(hostFileName);
}

void setStageHook(std::function<void(Stage)> hook) {
    stageHook = std::move(hook);
}

void forgetCleanedDirectories() {
    cleanedDirectories.clear();
}

void useNamedTemporaries(bool named) {
    namedOnly = named;
}

} // namespace FileReplace
