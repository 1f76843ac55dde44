#include "durable/FileReplace.h"

#include "durable/InPlace.h"
#include "durable/KeptCopy.h"
#include "durable/Metadata.h"
#include "durable/TargetName.h"
#include "durable/Temporary.h"
#include "files/Files.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FileReplace {

using SystemCalls::calls;

struct Pending::Parts {
    std::string dosName;
    std::string path;         // the host file finally named (symbolic links followed)
    std::string resolvedPath; // the host path the name gave before links were followed
    Descriptor directory;     // where path is, opened once: every later call is made on it
    FileId directoryId;
    std::string fileName;      // path's last component
    Temporary::File temporary; // the new content
    bool nothingToDo = false;  // the target is the source itself, or NUL
    bool inPlace = false;
    InPlace::Written written; // in place: the file and its kept copy
    bool flushed = false;
    bool gathered = false; // its directory is flushed by the batch, not by commit
    CommitBatch* batch = nullptr;
    bool checkExpected = false;
    State expected;
    Descriptor stream;           // open's temporary, read back by an in-place finish
    bool streaming = false;      // made by open: finish has yet to check the target
    bool staleLookedFor = false; // the directory's stale temporaries are gone already
};

// The unit's functions reach a Pending's parts through this.
struct Access {
    static Pending::Parts* partsOf(const Pending& pending) { return pending.parts.get(); }
    static Pending::Parts& fresh(Pending& pending) {
        pending.parts = std::make_unique<Pending::Parts>();
        return *pending.parts;
    }
};

namespace {

// Flushes a directory, so that a rename or removal in it survives a power loss.
Result flushDirectory(int directory, std::string_view name) {
    if (calls.fsync(directory) != 0 && errno != EINVAL) {
        return fromErrno(errno, name);
    }
    return {};
}

// What the target is now, looked at in its directory: exists says whether there is one,
// and without one lookError says why.
struct Look {
    struct stat status {};
    bool exists = false;
    int lookError = 0;
};

Look lookAt(const Pending::Parts& parts) {
    Look look;
    look.exists = calls.fstatat(parts.directory.get(), parts.fileName.c_str(), &look.status,
                                AT_SYMLINK_NOFOLLOW) == 0;
    look.lookError = look.exists ? 0 : errno;
    return look;
}

State stateNow(const Pending::Parts& parts) {
    const SystemCalls::Result<FileStatus> now =
        SystemCalls::statusAt(parts.directory.get(), parts.fileName, 0);
    return now.ok() ? now.value : State{};
}

// The part of write that finds the target: the name resolved (or taken as the copy resolved
// it), for a name of the user's its symbolic links followed, and its directory opened.
Result findTarget(Pending::Parts& parts, const Request& request) {
    const HostNames::Resolved target =
        request.resolved != nullptr ? *request.resolved : HostNames::resolve(request.target);
    if (target.device != HostNames::Device::none) {
        return failed(Kind::accessError, request.target);
    }
    parts.resolvedPath = target.hostPath;
    parts.path = target.hostPath;
    // The system's own name is never followed: a link, a directory or a FIFO under it is not
    // the system's, and nothing is written through it.
    if (!request.ownName) {
        const TargetName::Links links =
            request.trustedLinksOnly ? TargetName::Links::trusted : TargetName::Links::anyone;
        if (Result result = TargetName::followLinks(parts.path, request.target, links);
            !result.ok()) {
            return result;
        }
    }
    parts.fileName = TargetName::fileNameOf(parts.path);
    SystemCalls::Result<Descriptor> directory =
        SystemCalls::openAt(AT_FDCWD, TargetName::directoryOf(parts.path), O_RDONLY | O_DIRECTORY);
    if (!directory.ok()) {
        return fromErrno(directory.error, request.target);
    }
    const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(directory.value.get());
    if (!status.ok()) {
        return fromErrno(status.error, request.target);
    }
    parts.directory = std::move(directory.value);
    parts.directoryId = status.value.id;
    return {};
}

// The checks of the target before anything replaces it: still as expected, a regular file,
// one that may be written.
Result checkTarget(const Pending::Parts& parts, const Request& request, const Look& look) {
    if (request.ownName && look.exists && !S_ISREG(look.status.st_mode)) {
        return failed(Kind::fileExists, request.target);
    }
    if (parts.checkExpected &&
        !sameVersion(parts.expected, look.exists ? fileStatusOf(look.status) : State{})) {
        return failed(Kind::changedWhileRead, request.target);
    }
    if (!look.exists) {
        return look.lookError == ENOENT ? Result{} : fromErrno(look.lookError, request.target);
    }
    if (!S_ISREG(look.status.st_mode)) {
        return failed(Kind::accessError, request.target);
    }
    if (request.ownName) {
        return {}; // the system's own file, renamed over whatever its bits
    }
    // A rename would replace even a file that may only be read, and root may write any file:
    // a file without a single write bit is refused all the same.
    if ((look.status.st_mode & 0222) == 0) {
        return failed(Kind::permissionDenied, request.target);
    }
    // What an open for writing would answer (a read-only file system, no write permission
    // for this user, a busy program text), asked without opening it.
    if (::faccessat(parts.directory.get(), parts.fileName.c_str(), W_OK, AT_EACCESS) != 0) {
        return fromErrno(errno, request.target);
    }
    return {};
}

// The temporary beside the target, after the stale ones a killed run left there are gone
// (once per directory and batch).
Result makeTemporary(Pending::Parts& parts, std::string_view name) {
    if (parts.staleLookedFor) {
        return Temporary::make(parts.directory.get(), name, parts.temporary);
    }
    if (parts.batch == nullptr || parts.batch->firstLookAt(parts.directoryId)) {
        if (!Temporary::removeStale(parts.directory.get()) && parts.batch != nullptr) {
            parts.batch->forgetLookAt(parts.directoryId);
        }
    }
    return Temporary::make(parts.directory.get(), name, parts.temporary);
}

// What the temporary gets once its content is written: the old file's owner, group, mode and
// attributes, those of the source (a copy onto an own name) when given, or a new file's mode.
// After the content: a write by another user than the owner would clear set-id bits.
Result finishMetadata(Pending::Parts& parts, const Look& look, const Source* source,
                      std::string_view name) {
    const int descriptor = parts.temporary.descriptor.get();
    if (source != nullptr) {
        return Metadata::copy(source->hostPath, source->status, descriptor, name);
    }
    if (look.exists) {
        return Metadata::copy(
            TargetName::throughDirectory(parts.directory.get(), parts.fileName, parts.path),
            look.status, descriptor, name);
    }
    return Metadata::giveNewFileMode(descriptor, name);
}

Result flushEach(Pending::Parts& parts, Flush flush, std::string_view name) {
    if (flush == Flush::each) {
        if (calls.fsync(parts.temporary.descriptor.get()) != 0) {
            return fromErrno(errno, name);
        }
        parts.flushed = true;
    }
    return {};
}

// The in-place path: the new text, in the temporary, written over the file once its old text
// is on disk. Never gathered.
Result writeInPlace(Pending::Parts& parts, const Look& look) {
    parts.gathered = false;
    parts.inPlace = true;
    parts.stream = std::move(parts.temporary.descriptor);
    Temporary::removeName(parts.directory.get(), parts.temporary);
    // The file's attributes are read through its directory's descriptor too.
    const std::string path =
        TargetName::throughDirectory(parts.directory.get(), parts.fileName, parts.path);
    InPlace::Target target{
        parts.directory.get(), parts.fileName, path,
        parts.dosName,         look.status,    parts.checkExpected ? &parts.expected : nullptr};
    return InPlace::write(target, parts.stream.get(), parts.written);
}

void takeRequest(Pending::Parts& parts, const Request& request, Flush flush) {
    parts.gathered = flush == Flush::gathered;
    parts.batch = request.batch;
    if (request.expected != nullptr) {
        parts.checkExpected = true;
        parts.expected = *request.expected;
    }
}

} // namespace

Result write(const Request& request, const Writer& writer, Pending& pending, Flush flush) {
    pending = Pending();
    Pending::Parts& parts = Access::fresh(pending);
    parts.dosName = std::string(request.target);
    takeRequest(parts, request, flush);
    if (Result result = findTarget(parts, request); !result.ok()) {
        return result;
    }
    const Look look = lookAt(parts);
    if (Result result = checkTarget(parts, request, look); !result.ok()) {
        return result;
    }
    if (Result result = makeTemporary(parts, request.target); !result.ok()) {
        return result;
    }
    if (Result result = writer(outputOf(pending)); !result.ok()) {
        return result;
    }
    if (look.exists && look.status.st_nlink > 1 && !request.ownName) {
        return writeInPlace(parts, look);
    }
    if (Result result =
            finishMetadata(parts, look, request.ownName ? request.source : nullptr, request.target);
        !result.ok()) {
        return result;
    }
    return flushEach(parts, flush, request.target);
}

Result open(std::string_view target, Pending& pending, CommitBatch* batch) {
    pending = Pending();
    Pending::Parts& parts = Access::fresh(pending);
    parts.dosName = std::string(target);
    parts.streaming = true;
    parts.batch = batch;
    if (Result result = findTarget(parts, Request{target}); !result.ok()) {
        return result;
    }
    return makeTemporary(parts, target);
}

Result openLookedFor(std::string_view target, Pending& pending) {
    pending = Pending();
    Pending::Parts& parts = Access::fresh(pending);
    parts.dosName = std::string(target);
    parts.streaming = true;
    parts.staleLookedFor = true;
    if (Result result = findTarget(parts, Request{target}); !result.ok()) {
        return result;
    }
    return makeTemporary(parts, target);
}

Result lookForStale(std::string_view target, CommitBatch& batch) {
    Pending::Parts parts;
    if (Result result = findTarget(parts, Request{target}); !result.ok()) {
        return result;
    }
    if (batch.firstLookAt(parts.directoryId) && !Temporary::removeStale(parts.directory.get())) {
        batch.forgetLookAt(parts.directoryId);
    }
    return {};
}

Output outputOf(const Pending& pending) {
    const Pending::Parts* parts = Access::partsOf(pending);
    if (parts == nullptr) {
        return {};
    }
    return Output{parts->temporary.descriptor.get(), parts->dosName};
}

Result finish(const Request& request, Pending& pending, Flush flush) {
    Pending::Parts* found = Access::partsOf(pending);
    if (found == nullptr || !found->streaming) {
        return failed(Kind::hostError, request.target);
    }
    Pending::Parts& parts = *found;
    parts.streaming = false;
    takeRequest(parts, request, flush);
    // The target as it is now, found the way open found it: in the temporary's directory.
    std::string path = parts.resolvedPath;
    if (Result result = TargetName::followLinks(path, request.target); !result.ok()) {
        return result;
    }
    if (path != parts.path) {
        return failed(Kind::changedWhileRead, request.target);
    }
    const Look look = lookAt(parts);
    if (Result result = checkTarget(parts, request, look); !result.ok()) {
        return result;
    }
    if (look.exists && look.status.st_nlink > 1) {
        return writeInPlace(parts, look);
    }
    if (Result result = finishMetadata(parts, look, nullptr, request.target); !result.ok()) {
        return result;
    }
    return flushEach(parts, flush, request.target);
}

Result flushGathered(std::span<Pending> pending) {
    std::set<dev_t> flushedDevices;
    for (const Pending& one : pending) {
        const Pending::Parts* parts = Access::partsOf(one);
        if (parts == nullptr || parts->flushed || !parts->temporary.descriptor.valid()) {
            continue;
        }
        const int descriptor = parts->temporary.descriptor.get();
        const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(descriptor);
        if (!status.ok()) {
            return fromErrno(status.error, parts->dosName);
        }
        if (flushedDevices.insert(status.value.id.device).second && calls.syncfs(descriptor) != 0) {
            return fromErrno(errno, parts->dosName);
        }
    }
    for (const Pending& one : pending) {
        if (Pending::Parts* parts = Access::partsOf(one)) {
            parts->flushed = true;
        }
    }
    return {};
}

Result commit(Pending& pending) {
    Pending::Parts* found = Access::partsOf(pending);
    if (found == nullptr || found->nothingToDo) {
        pending = Pending();
        return {};
    }
    Pending::Parts& parts = *found;
    if (parts.inPlace) {
        Result result = InPlace::finish(parts.directory.get(), parts.written, parts.dosName);
        pending = Pending();
        return result;
    }
    const int temporary = parts.temporary.descriptor.get();
    if (!parts.flushed && temporary >= 0 && calls.fsync(temporary) != 0) {
        return fromErrno(errno, parts.dosName);
    }
    // The last look, right before the rename, leaves another program only the rename
    // itself as the moment in which a change of its could still be overwritten.
    if (parts.checkExpected && !sameVersion(stateNow(parts), parts.expected)) {
        return failed(Kind::changedWhileRead, parts.dosName);
    }
    const int directory = parts.directory.get();
    if (Result result = Temporary::giveName(directory, parts.temporary, parts.dosName);
        !result.ok()) {
        return result;
    }
    if (calls.renameat(directory, parts.temporary.name.c_str(), directory, parts.fileName.c_str(),
                       0) != 0) {
        return fromErrno(errno, parts.dosName);
    }
    parts.temporary.name.clear();
    Result result = parts.gathered && parts.batch != nullptr
                        ? parts.batch->renamed(parts.dosName, parts.directoryId.device, directory)
                        : flushDirectory(directory, parts.dosName);
    pending = Pending();
    return result;
}

bool sameDirectory(const Pending& first, const Pending& second) {
    const Pending::Parts* one = Access::partsOf(first);
    const Pending::Parts* other = Access::partsOf(second);
    const auto waits = [](const Pending::Parts* parts) {
        return parts != nullptr && !parts->nothingToDo;
    };
    return !waits(one) || !waits(other) || one->directoryId == other->directoryId;
}

FileId identityOf(const Pending& pending) {
    const Pending::Parts* parts = Access::partsOf(pending);
    if (parts == nullptr || parts->nothingToDo || !parts->temporary.descriptor.valid()) {
        return {};
    }
    const SystemCalls::Result<FileStatus> status =
        SystemCalls::statusOf(parts->temporary.descriptor.get());
    return status.ok() ? status.value.id : FileId{};
}

Result replace(const Request& request, const Writer& writer) {
    Pending pending;
    if (Result result = write(request, writer, pending); !result.ok()) {
        return result;
    }
    return commit(pending);
}

bool isNotFound(const RunError::Failure& failure) {
    return failure.errorNumber == 0 || failure.errorNumber == ENOENT ||
           failure.errorNumber == ENOTDIR;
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
    struct stat status {};
    if (::stat(resolved.hostPath.c_str(), &status) != 0) {
        return State{};
    }
    return fileStatusOf(status);
}

Result Output::write(std::string_view bytes) const {
    if (const int error = Files::writeAll(descriptor, bytes)) {
        return fromErrno(error, name);
    }
    return {};
}

std::string hostNameOf(std::string_view name) {
    return TargetName::fileNameOf(HostNames::resolve(name).hostPath);
}

std::string keptCopyName(std::string_view hostFileName) {
    return KeptCopy::nameFor(hostFileName);
}

Pending::Pending() = default;
Pending::Pending(Pending&& other) noexcept = default;

Pending& Pending::operator=(Pending&& other) noexcept {
    std::swap(parts, other.parts);
    return *this;
}

Pending::~Pending() {
    // Its descriptors close themselves; a kept copy still there is left, unlocked, for the
    // next program to restore from.
    if (parts != nullptr) {
        Temporary::removeName(parts->directory.get(), parts->temporary);
    }
}

} // namespace FileReplace
