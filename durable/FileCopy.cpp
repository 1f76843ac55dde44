#include "durable/FileCopy.h"

#include "files/Files.h"
#include "host/Descriptor.h"
#include "host/HostNames.h"
#include "host/Printer.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <vector>

namespace FileReplace {
namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

// What a copy read of source, total bytes, was one version of it: the same state after the
// copy as before it, and exactly as many bytes as the file holds.
Result sameVersionRead(int source, const struct stat& before, std::uint64_t total,
                       std::string_view sourceName) {
    const SystemCalls::Result<FileStatus> after = SystemCalls::statusOf(source);
    if (!after.ok()) {
        return fromErrno(after.error, sourceName);
    }
    if (!sameVersion(after.value, fileStatusOf(before)) || total != after.value.size) {
        return failed(Kind::changedWhileCopied, sourceName);
    }
    return {};
}

// Reads the whole source into sink and makes sure what was read is one version of it.
Result pumpWhole(int source, const struct stat& before, std::string_view sourceName,
                 const std::function<Result(std::string_view)>& sink) {
    std::vector<char> chunk(chunkSize);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = SystemCalls::calls.read(source, chunk.data(), chunk.size());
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
    return sameVersionRead(source, before, total, sourceName);
}

// The same for a copy into a host file: the kernel copies the bytes (Files::copyAll).
Result copyWhole(int source, const struct stat& before, std::string_view sourceName,
                 const Output& output) {
    std::uint64_t total = 0;
    if (const int error = Files::copyAll(source, output.descriptor, total)) {
        // One call reads and writes: its failure is the copy's, named by the file it makes.
        return fromErrno(error, output.name);
    }
    return sameVersionRead(source, before, total, sourceName);
}

// The state of the file the target reaches now, for the check that a copy onto it is no copy
// onto the source itself. The system's own name is looked at itself, never through a link.
State targetNow(const HostNames::Resolved& target, const Request& request) {
    struct stat status {};
    if (request.ownName) {
        return ::lstat(target.hostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                   ? fileStatusOf(status)
                   : State{};
    }
    return target.exists && ::stat(target.hostPath.c_str(), &status) == 0 ? fileStatusOf(status)
                                                                          : State{};
}

// The source, opened: sourceMissing when it cannot be found, even for want of its directory.
Result openSource(std::string_view from, HostNames::Resolved& source, Descriptor& descriptor,
                  struct stat& status) {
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
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(AT_FDCWD, source.hostPath, O_RDONLY);
    if (!opened.ok()) {
        return opened.error == ENOENT ? failed(Kind::sourceMissing, from)
                                      : fromErrno(opened.error, from);
    }
    descriptor = std::move(opened.value);
    if (SystemCalls::calls.fstat(descriptor.get(), &status) != 0) {
        return fromErrno(errno, from);
    }
    if (S_ISDIR(status.st_mode)) {
        return failed(Kind::accessError, from);
    }
    return {};
}

Result copyInto(std::string_view from, const Request& request, Pending* gathered) {
    HostNames::Resolved resolvedSource;
    Descriptor descriptor;
    struct stat sourceStatus {};
    if (Result result = openSource(from, resolvedSource, descriptor, sourceStatus); !result.ok()) {
        return result;
    }
    // A target the caller has resolved already is not looked up again.
    const HostNames::Resolved target =
        request.resolved != nullptr ? *request.resolved : HostNames::resolve(request.target);
    if (target.device == HostNames::Device::nul) {
        return {};
    }
    if (target.device == HostNames::Device::printer && request.printJob != nullptr) {
        return pumpWhole(descriptor.get(), sourceStatus, from, [&request](std::string_view bytes) {
            request.printJob->write(bytes);
            return Result{};
        });
    }
    if (target.device != HostNames::Device::none) {
        return failed(Kind::accessError, request.target);
    }
    // The same file under another name: copying it onto itself would change nothing.
    const State now = targetNow(target, request);
    if (now.exists && now.id == fileIdOf(sourceStatus)) {
        if (request.ownName) {
            // A second name of the file itself: the backup would be the file.
            return failed(Kind::noBackupPossible, request.target);
        }
        if (request.expected != nullptr && !sameVersion(*request.expected, now)) {
            return failed(Kind::changedWhileRead, request.target);
        }
        return {};
    }
    const Writer writer = [&](const Output& output) {
        return copyWhole(descriptor.get(), sourceStatus, from, output);
    };
    const Source source{resolvedSource.hostPath, sourceStatus};
    Request resolved = request;
    resolved.source = &source;
    resolved.resolved = &target;
    if (gathered != nullptr) {
        return write(resolved, writer, *gathered, Flush::gathered);
    }
    Pending pending;
    if (Result result = write(resolved, writer, pending, Flush::each); !result.ok()) {
        return result;
    }
    return commit(pending);
}

} // namespace

Result copy(std::string_view from, const Request& request) {
    return copyInto(from, request, nullptr);
}

Result copyGathered(std::string_view from, const Request& request, Pending& pending) {
    pending = Pending();
    return copyInto(from, request, &pending);
}

} // namespace FileReplace
