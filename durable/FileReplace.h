// The one way a file is replaced: the commit of a file's new text, the backup and the
// settings save. The new content goes to a temporary file beside the target, is flushed and renamed
// over it; what went wrong comes back as a value (a kind and the name it concerns) for the
// caller to raise with what it knows of where the old and the new text now are.
#pragma once

#include "host/RunError.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Printer {
class Job;
}

namespace FileReplace {

enum class Kind {
    done,
    sourceMissing, // copy: the source does not exist, so there is nothing to copy
    fileNotFound,
    pathNotFound,
    permissionDenied,
    diskFull,
    tooManyFiles,
    accessError, // a directory or a device where a file was meant
    badFileName,
    deviceError,
    fileExists,         // a kept copy still in use, or an own name that is no regular file
    targetIsSource,     // copy: the system's own name is a second name of the source itself
    changedWhileRead,   // the target is no longer in the state the caller expected
    changedWhileCopied, // the source changed while it was copied
    otherError,         // any other host error; errorNumber tells which
};

struct [[nodiscard]] Result {
    Kind kind = Kind::done;
    std::string name;    // the DOS name it concerns
    int errorNumber = 0; // the host's errno behind otherError
    bool ok() const { return kind == Kind::done; }
};

// The kind of failure a host errno stands for, naming name.
Result fromErrno(int errorNumber, std::string_view name);

// The run error a failed result stands for, naming the same file.
RunError::Failure failureOf(const Result& result);

// Ends the run with the error a failed result stands for (failureOf).
[[noreturn]] void raise(const Result& result);

// What tells one version of a file from another: the file replaced by another one, cut
// short, grown, written to or given other attributes since has another state. Only compared,
// never looked into.
struct State {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0; // a time set back by hand still leaves this one moved
    std::int64_t changedNanoseconds = 0;
    std::uint64_t links = 0; // names of the file; more than one and it is written in place

    bool operator==(const State&) const = default;
};

// The state of the file a DOS name reaches now (a symbolic link followed); a name that
// reaches no file, or a device, has the state of no file.
State stateOf(std::string_view name);

// Where a writer puts the new content.
struct Output {
    int descriptor = -1;
    std::string_view name; // the target's DOS name, for the failure
    // Writes through the file service (so its fault for tests strikes here too).
    Result write(std::string_view bytes) const;
};

// Writes the whole new content to output; a failure is returned as it is.
using Writer = std::function<Result(const Output& output)>;

struct Request {
    std::string_view target; // DOS name
    // When given, the target is replaced only while it is still in this state: checked
    // before anything is written and again right before the rename.
    const State* expected = nullptr;
    // The backup that holds the target's old text, where the caller made one. Only told: a
    // target with several hard links is written in place after its old text is in a kept
    // copy of its own beside it (keptCopyName, KeptCopy), backup or not, since only a kept
    // copy records what it was made for; it is removed once the new text is on disk.
    std::string_view keptCopy = {};
    // The system's own name (a backup): never followed through a symbolic link, and one that
    // exists as anything but a regular file is fileExists. A copy onto it is made readable by
    // its owner alone and then given the source's owner, group, mode and attributes (not
    // those of the file it replaces), and it is always renamed over, never written in place.
    bool ownName = false;
    // Where a copy onto a printer device prints; without one, a printer is no target.
    Printer::Job* printJob = nullptr;
};

// Whether write flushes the new content itself or leaves it to flushGathered.
enum class Flush { each, gathered };

// A target whose new content is written and which waits for its rename. Dropped without
// commit, it removes its temporary file and leaves the target as it was.
class Pending {
  public:
    Pending() = default;
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&& other) noexcept;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending();

    struct Parts;

  private:
    friend Result write(const Request&, const Writer&, Pending&, Flush);
    friend Result flushGathered(std::span<Pending>);
    friend Result commit(Pending&);
    friend Result copyGathered(std::string_view, const Request&, Pending&);
    friend Result open(std::string_view, Pending&);
    friend Output outputOf(const Pending&);
    friend Result finish(const Request&, Pending&, Flush);
    friend std::pair<std::uint64_t, std::uint64_t> identityOf(const Pending&);
    friend bool sameDirectory(const Pending&, const Pending&);
    friend struct Access; // the unit's own helpers
    Parts* parts = nullptr;
};

// Checks the target (a target that may only be read is refused, also for root, before it
// is touched), writes its new content through writer and, with Flush::each, flushes it.
// A target with several hard links is written in place here, after its old text is on disk
// under the kept name; every other target is changed only by commit.
Result write(const Request& request, const Writer& writer, Pending& pending,
             Flush flush = Flush::each);

// New content written piece by piece: open makes the temporary beside the target (unnamed
// where the file system allows it) and looks at nothing else, so a target that is never
// finished is never refused or touched; the caller writes through outputOf, then finish
// checks the target as write does and makes the content ready for commit (a target with
// several hard links is written in place there, from the temporary). Dropped unfinished, the
// temporary goes and leaves nothing behind.
Result open(std::string_view target, Pending& pending);
Output outputOf(const Pending& pending);
Result finish(const Request& request, Pending& pending, Flush flush = Flush::each);

// One flush of the file system for several written targets (syncfs), before their commits.
Result flushGathered(std::span<Pending> pending);

// Renames the temporary over the target (after the last look at its state) and flushes the
// directory. Afterwards the target holds its new content for good. A target written with
// Flush::gathered leaves the directory to flushCommitted: its rename is made, not yet on disk.
Result commit(Pending& pending);

// One flush of the file system for every gathered commit since the last one: afterwards
// they are on disk. A failure names the first of them.
Result flushCommitted();

// True when the two pending targets are in one directory (or either waits for nothing): the
// first one's rename then reaches the disk no later than the second's.
bool sameDirectory(const Pending& first, const Pending& second);

// The host file (device and inode) that the target is once a pending write is committed;
// (0, 0) when there is nothing to commit.
std::pair<std::uint64_t, std::uint64_t> identityOf(const Pending& pending);

// write and commit in one.
Result replace(const Request& request, const Writer& writer);

// Copies the file named from over request.target (both DOS names): sourceMissing when from
// does not exist, changedWhileCopied (naming from) when the source changes while it is read.
// Onto the same file it changes nothing; NUL takes nothing and the printer gets the bytes.
Result copy(std::string_view from, const Request& request);

// The same copy, written with Flush::gathered and left in pending for flushGathered and
// commit. A copy that needs no rename (the same file, NUL, the printer) leaves it empty.
Result copyGathered(std::string_view from, const Request& request, Pending& pending);

// The host's own name of the file the name reaches (its last component as on disk, a
// symbolic link not followed): what a name beside it (the backup) is built from.
std::string hostNameOf(std::string_view name);

// The host name under which a hard-linked file's old text is kept while it is written in
// place: hidden, beside the file, its own name with a suffix, or for a name too long for
// that, one made from a hash of the name (KeptCopy::nameFor).
std::string keptCopyName(std::string_view hostFileName);

// For tests: called at each stage of a replace, to stop or kill it at a known point.
enum class Stage {
    temporaryMade,
    written,
    flushed,
    linked,
    renamed,
    keptCopyMade,
    halfWrittenInPlace, // the first half of the new text (whole 4 KiB blocks) over the old
    writtenInPlace
};
void setStageHook(std::function<void(Stage)> hook);
// Stale temporaries are looked for once per directory and program; for tests (and a
// program that runs long), forgets which directories were looked at.
void forgetCleanedDirectories();
// For tests: use named temporary files even where the file system has unnamed ones.
void useNamedTemporaries(bool named);

} // namespace FileReplace
