#include "durable/InPlace.h"

#include "durable/KeptCopy.h"
#include "durable/Metadata.h"
#include "durable/Temporary.h"
#include "files/Files.h"
#include "host/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace InPlace {
namespace {

using SystemCalls::calls;

constexpr std::size_t chunkSize = 1024 * 1024;

// The DOS name of a file beside the target: the target's directory part and hostName.
std::string besideTarget(std::string_view dosName, const std::string& hostName) {
    const auto separator = dosName.find_last_of("\\/:");
    return std::string(separator == std::string_view::npos ? ""
                                                           : dosName.substr(0, separator + 1)) +
           hostName;
}

FileReplace::Result flushDirectory(int directory, std::string_view name) {
    if (calls.fsync(directory) != 0 && errno != EINVAL) {
        return FileReplace::fromErrno(errno, name);
    }
    return {};
}

// Fills the kept temporary: the record and the old text, checked to be one version of the
// file, then the file's attributes, flushed.
FileReplace::Result fillKeptCopy(const Target& target, int kept, int newText,
                                 std::string_view keptDosName) {
    const SystemCalls::Result<Descriptor> source =
        SystemCalls::openAt(target.directory, target.fileName, O_RDONLY | O_NOFOLLOW);
    if (!source.ok()) {
        return FileReplace::fromErrno(source.error, target.dosName);
    }
    const int error =
        KeptCopy::write(kept, source.value.get(), target.status, target.fileName, newText);
    if (error == ESTALE) {
        return FileReplace::failed(FileReplace::Kind::changedWhileRead, target.dosName);
    }
    if (error != 0) {
        return FileReplace::fromErrno(error, keptDosName);
    }
    const SystemCalls::Result<FileStatus> after = SystemCalls::statusOf(source.value.get());
    if (!after.ok()) {
        return FileReplace::fromErrno(after.error, target.dosName);
    }
    if (!sameVersion(after.value, fileStatusOf(target.status))) {
        return FileReplace::failed(FileReplace::Kind::changedWhileRead, target.dosName);
    }
    if (FileReplace::Result result = Metadata::copy(target.path, target.status, kept, keptDosName);
        !result.ok()) {
        return result;
    }
    if (calls.fsync(kept) != 0) {
        return FileReplace::fromErrno(errno, keptDosName);
    }
    return {};
}

// Makes the kept copy under its name, flushed with its directory: the kept copy stays open
// in written.kept, whose lock tells other programs that it is in use. A name already there,
// whatever it is, is not ours to use: fileExists.
FileReplace::Result keepOldText(const Target& target, int newText, Written& written) {
    const std::string keptName = KeptCopy::nameFor(target.fileName);
    const std::string keptDosName = besideTarget(target.dosName, keptName);
    Temporary::File temporary;
    FileReplace::Result result = Temporary::make(target.directory, keptDosName, temporary);
    if (result.ok()) {
        result = fillKeptCopy(target, temporary.descriptor.get(), newText, keptDosName);
    }
    if (result.ok()) {
        const std::string source = "/proc/self/fd/" + std::to_string(temporary.descriptor.get());
        const int linked = temporary.name.empty()
                               ? calls.linkat(AT_FDCWD, source.c_str(), target.directory,
                                              keptName.c_str(), AT_SYMLINK_FOLLOW)
                               : calls.linkat(target.directory, temporary.name.c_str(),
                                              target.directory, keptName.c_str(), 0);
        if (linked != 0) {
            result = errno == EEXIST
                         ? FileReplace::failed(FileReplace::Kind::fileExists, keptDosName)
                         : FileReplace::fromErrno(errno, keptDosName);
        }
    }
    Temporary::removeName(target.directory, temporary);
    if (result.ok()) {
        written.keptName = keptName;
        result = flushDirectory(target.directory, keptDosName);
    }
    if (result.ok()) {
        written.kept = std::move(temporary.descriptor);
    }
    return result;
}

// The new text over the old, from newText's start, cut to its length and flushed. In two
// steps, the first half's whole 4 KiB blocks written and then the rest copied by the kernel:
// a kill between them leaves the new text's first blocks before the old text's end, the
// mixed file that recovery gives its old text back (the crash sweeps kill there).
FileReplace::Result writeOver(int file, int newText, std::string_view dosName) {
    const SystemCalls::Result<FileStatus> fresh = SystemCalls::statusOf(newText);
    if (!fresh.ok()) {
        return FileReplace::fromErrno(fresh.error, dosName);
    }
    const auto half = static_cast<off_t>(fresh.value.size / 2 / 4096 * 4096);
    std::vector<char> chunk(chunkSize);
    for (off_t at = 0; at < half;) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(chunkSize, half - at));
        const ssize_t count = calls.pread(newText, chunk.data(), wanted, at);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return FileReplace::fromErrno(count < 0 ? errno : EIO, dosName);
        }
        if (const int error = Files::writeAll(
                file, std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            return FileReplace::fromErrno(error, dosName);
        }
        at += count;
    }
    std::uint64_t copied = 0;
    if (::lseek(newText, half, SEEK_SET) != half) {
        return FileReplace::fromErrno(errno, dosName);
    }
    if (const int error = Files::copyAll(newText, file, copied)) {
        return FileReplace::fromErrno(error, dosName);
    }
    const off_t length = half + static_cast<off_t>(copied);
    if (calls.ftruncate(file, length) != 0 || calls.fsync(file) != 0) {
        return FileReplace::fromErrno(errno, dosName);
    }
    return {};
}

} // namespace

FileReplace::Result write(const Target& target, int newText, Written& written) {
    // A kept copy of the file left by an earlier run was dealt with before the run read
    // anything in the directory (KeptCopy::recover); one still there is not ours to replace.
    if (FileReplace::Result result = keepOldText(target, newText, written); !result.ok()) {
        written.keptName.clear();
        return result;
    }
    if (target.expected != nullptr) {
        const SystemCalls::Result<FileStatus> now =
            SystemCalls::statusAt(target.directory, target.fileName, 0);
        if (!now.ok() || !sameVersion(now.value, *target.expected)) {
            return FileReplace::failed(FileReplace::Kind::changedWhileRead, target.dosName);
        }
    }
    SystemCalls::Result<Descriptor> opened =
        SystemCalls::openAt(target.directory, target.fileName, O_WRONLY | O_NOFOLLOW);
    if (!opened.ok()) {
        return FileReplace::fromErrno(opened.error, target.dosName);
    }
    written.file = std::move(opened.value);
    if (FileReplace::Result result = writeOver(written.file.get(), newText, target.dosName);
        !result.ok()) {
        if (KeptCopy::restore(written.kept.get(), written.file.get()) == 0) {
            calls.unlinkat(target.directory, written.keptName.c_str(), 0);
            written.keptName.clear();
        }
        return result;
    }
    return {};
}

FileReplace::Result finish(int directory, Written& written, std::string_view dosName) {
    if (written.keptName.empty()) {
        return {};
    }
    if (calls.unlinkat(directory, written.keptName.c_str(), 0) != 0) {
        const int error = errno;
        // The run ends with this error, the file unchanged: it gets its old text back (and
        // the next run, finding the file so, removes the kept copy).
        (void)KeptCopy::restore(written.kept.get(), written.file.get());
        return FileReplace::fromErrno(error, dosName);
    }
    written.keptName.clear();
    return flushDirectory(directory, dosName);
}

} // namespace InPlace
