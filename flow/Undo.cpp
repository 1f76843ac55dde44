#include "flow/Undo.h"

#include "durable/ContentHash.h"
#include "durable/DirectoryLock.h"
#include "durable/FileReplace.h"
#include "durable/Journal.h"
#include "durable/KeptCopy.h"
#include "host/Descriptor.h"
#include "host/HostNames.h"
#include "host/RunError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Undo {

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

// The text of an open file and its status around the read; ok only when the file is one
// version from the first byte read to the last.
struct Look {
    bool ok = false;
    FileStatus status;
    std::uint64_t hash = 0;
};

// Hashes what descriptor holds from its start, passing each piece to sink when one is given.
// 0, or the errno of what failed.
template <typename Sink> int hashWhole(int descriptor, ContentHash& hash, Sink&& sink) {
    std::vector<char> chunk(chunkSize);
    off_t offset = 0;
    for (;;) {
        const ssize_t count = ::pread(descriptor, chunk.data(), chunk.size(), offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        const std::string_view piece(chunk.data(), static_cast<std::size_t>(count));
        hash.add(piece);
        if (const int error = sink(piece); error != 0) {
            return error;
        }
        offset += count;
    }
}

// Looks at the regular file at path (a link is not followed): missing, or no regular file, is
// not ok. A host error on the way is returned.
int lookAt(const std::string& path, Look& look, Descriptor* keep = nullptr) {
    look = Look{};
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? 0 : errno;
    }
    struct stat before {};
    if (::fstat(file.get(), &before) != 0) {
        return errno;
    }
    if (!S_ISREG(before.st_mode)) {
        return 0;
    }
    ContentHash hash;
    if (const int error = hashWhole(file.get(), hash, [](std::string_view) { return 0; });
        error != 0) {
        return error;
    }
    struct stat after {};
    if (::fstat(file.get(), &after) != 0) {
        return errno;
    }
    look.status = fileStatusOf(after);
    look.ok = sameVersion(fileStatusOf(before), look.status);
    look.hash = hash.value();
    if (keep != nullptr) {
        *keep = std::move(file);
    }
    return 0;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Undoing {
  public:
    Undoing(const Journal::Contents& contents, std::FILE* out) : contents(contents), out(out) {}

    // Throws a RunError::Failure for what stops it.
    void go() {
        for (auto entry = contents.entries.rbegin(); entry != contents.entries.rend(); ++entry) {
            undoOne(*entry);
        }
        for (const std::string& directory : changedDirectories) {
            flushDirectory(directory);
        }
    }

    int restored = 0;
    int leftAlone = 0;

  private:
    // A path as the user sees it: below the run's directory, from there.
    std::string shown(const std::string& path) const {
        const std::string& top = contents.directory;
        const std::string prefix = top.ends_with('/') ? top : top + "/";
        return RunError::escaped(path.starts_with(prefix) ? path.substr(prefix.size()) : path);
    }

    void say(const std::string& line) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }

    // Before anything in the directory is looked at: held against a run there, and a kept copy
    // a killed write in place left gives its file the old text back.
    void enter(const std::string& directory) {
        if (!entered.insert(directory).second) {
            return;
        }
        struct stat status {};
        if (::stat(directory.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            return; // gone since the run: its files are left alone
        }
        holds.hold(directory, shownDirectory(directory));
        std::vector<KeptCopy::Left> left;
        std::string failedName;
        if (const int error = KeptCopy::recover(directory, left, failedName); error != 0) {
            RunError::raiseFromErrno(error, shown(directory + "/" + failedName));
        }
    }

    std::string shownDirectory(const std::string& directory) const {
        if (directory == contents.directory) {
            return ".";
        }
        return shown(directory);
    }

    void flushDirectory(const std::string& directory) {
        Descriptor held(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!held.valid() || ::fsync(held.get()) != 0) {
            RunError::raiseFromErrno(errno, shownDirectory(directory));
        }
    }

    void check(int error, const std::string& path) {
        if (error != 0) {
            RunError::raiseFromErrno(error, shown(path));
        }
    }

    // True when the backup is still the one the run made: same file, the old text.
    bool backupIsTheRuns(const Journal::Entry& entry) {
        if (entry.backup.none()) {
            return false;
        }
        Look backup;
        check(lookAt(entry.backupPath, backup), entry.backupPath);
        return backup.ok && backup.status.id == entry.backup && backup.hash == entry.oldHash;
    }

    // Removes the backup the run created, while it is still that one.
    void removeBackup(const Journal::Entry& entry) {
        if (entry.backupExisted || !backupIsTheRuns(entry)) {
            return;
        }
        if (::unlink(entry.backupPath.c_str()) != 0 && errno != ENOENT) {
            check(errno, entry.backupPath);
        }
        changedDirectories.insert(directoryOf(entry.backupPath));
    }

    void undoOne(const Journal::Entry& entry) {
        enter(directoryOf(entry.path));
        Look file;
        check(lookAt(entry.path, file), entry.path);
        if (file.ok && file.hash == entry.oldHash) {
            // Its old text already (an undo that was killed, or a file the run left as it
            // was): only the run's backup goes.
            removeBackup(entry);
            ++restored;
            say("restored " + shown(entry.path));
            return;
        }
        if (!file.ok || file.hash != entry.newHash) {
            ++leftAlone;
            say("left alone, changed since the run: " + shown(entry.path));
            return;
        }
        Descriptor backup;
        Look backupLook;
        check(lookAt(entry.backupPath, backupLook, &backup), entry.backupPath);
        if (!backupLook.ok || backupLook.status.id != entry.backup ||
            backupLook.hash != entry.oldHash) {
            ++leftAlone;
            say("left alone, its backup changed since the run: " + shown(entry.path));
            return;
        }
        if (!restore(entry, file.status, backup.get())) {
            ++leftAlone;
            say("left alone, changed since the run: " + shown(entry.path));
            return;
        }
        removeBackup(entry);
        ++restored;
        say("restored " + shown(entry.path));
    }

    // The backup's text over the file, only while the file is as it was looked at and the
    // backup still gives the old text; false when the file changed meanwhile.
    bool restore(const Journal::Entry& entry, const FileStatus& state, int backup) {
        const std::string name = shown(entry.path);
        HostNames::Resolved target;
        target.hostPath = entry.path;
        target.exists = true;
        target.shown = name;
        FileReplace::Request request{name, &state};
        request.resolved = &target;
        const std::string backupName = shown(entry.backupPath);
        const FileReplace::Writer writer = [&](const FileReplace::Output& output) {
            ContentHash hash;
            FileReplace::Result written;
            const int error = hashWhole(backup, hash, [&](std::string_view piece) {
                written = output.write(piece);
                return written.ok() ? 0 : -1;
            });
            if (!written.ok()) {
                return written;
            }
            if (error != 0) {
                return FileReplace::fromErrno(error, backupName);
            }
            if (hash.value() != entry.oldHash) {
                return FileReplace::failed(RunError::Kind::changedWhileCopied, backupName);
            }
            return FileReplace::Result{};
        };
        const FileReplace::Result done = FileReplace::replace(request, writer);
        if (done.kind == RunError::Kind::changedWhileRead) {
            // Left alone only when it really holds something else now: a look that failed on
            // the way stops the undo instead, for the next one to finish.
            Look now;
            check(lookAt(entry.path, now), entry.path);
            if (now.ok && now.hash == entry.newHash && sameVersion(now.status, state)) {
                RunError::raise(RunError::Kind::changedWhileRead, name, name + " unchanged");
            }
            return false;
        }
        if (!done.ok()) {
            RunError::Failure failure = FileReplace::failureOf(done);
            failure.detail = name + " unchanged";
            throw failure;
        }
        return true;
    }

    const Journal::Contents& contents;
    std::FILE* out;
    DirectoryLock::Holds holds;
    std::set<std::string> entered;
    std::set<std::string> changedDirectories;
};

std::string files(int count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

int complain(std::FILE* err, const std::string& line) {
    std::fprintf(err, "scrivora: %s\n", line.c_str());
    return 1;
}

} // namespace

int run(std::FILE* out, std::FILE* err) {
    const std::optional<Journal::Place> place = Journal::placeHere();
    struct stat status {};
    if (!place) {
        std::fputs("nothing to undo here\n", out);
        return 0;
    }
    if (::lstat(place->journal.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return complain(err, RunError::message(RunError::fromErrno(
                                     errno, RunError::escaped(place->journal))));
        }
        std::fputs("nothing to undo here\n", out);
        return 0;
    }
    try {
        const std::optional<Journal::Lock> lock = Journal::Lock::take(*place);
        if (!lock) {
            return complain(err, "Another run is replacing in .");
        }
        Journal::Contents contents;
        if (const int error = Journal::read(*place, contents); error == EINVAL) {
            return complain(err,
                            "Not a journal of this version: " + RunError::escaped(place->journal));
        } else if (error != 0) {
            RunError::raiseFromErrno(error, RunError::escaped(place->journal));
        }
        if (contents.kind == Journal::Contents::Kind::none) {
            std::fputs("nothing to undo here\n", out);
            return 0;
        }
        if (contents.kind == Journal::Contents::Kind::withoutBackups) {
            return complain(err, "The last replacement run here kept no backups; nothing can "
                                 "be undone");
        }
        Undoing undoing(contents, out);
        undoing.go();
        if (const int error = Journal::spend(*place); error != 0) {
            RunError::raiseFromErrno(error, RunError::escaped(place->journal));
        }
        std::fprintf(out, "%s restored, %s left alone\n", files(undoing.restored).c_str(),
                     files(undoing.leftAlone).c_str());
        if (std::fflush(out) != 0 || std::ferror(out)) {
            return complain(err, std::string("write error: ") + std::strerror(errno));
        }
        return undoing.leftAlone == 0 ? 0 : 1;
    } catch (const RunError::Failure& failure) {
        std::fflush(out);
        return complain(err, RunError::message(failure));
    }
}

} // namespace Undo
