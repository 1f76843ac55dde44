// The one way a file is replaced: the commit of a file's new text, the backup and the
// settings save. The new content goes to a temporary file beside the target, is flushed and
// renamed over it; every call after the target is found is made on one descriptor of its
// directory, so that a directory swapped for a link meanwhile never sends a write elsewhere.
// What went wrong comes back as a value (ReplaceResult) for the caller to raise with what it
// knows of where the old and the new text now are.
#pragma once

#include "durable/CommitBatch.h"
#include "durable/ReplaceResult.h"
#include "host/FileId.h"
#include "host/HostNames.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace Printer {
class Job;
}

namespace FileReplace {

// What tells one version of a file from another (sameVersion): only compared, never looked
// into.
using State = FileStatus;

// The state of the file a DOS name reaches now (a symbolic link followed); a name that
// reaches no file, or a device, has the state of no file.
State stateOf(std::string_view name);

// Where a writer puts the new content.
struct Output {
    int descriptor = -1;
    std::string_view name; // the target's DOS name, for the failure
    // Writes through the file service's host write.
    Result write(std::string_view bytes) const;
};

// Writes the whole new content to output; a failure is returned as it is.
using Writer = std::function<Result(const Output& output)>;

// A copy's source, whose owner, group, mode and attributes a copy onto the system's own name
// gets.
struct Source {
    std::string hostPath;
    struct stat status {};
};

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
    // Follows a symbolic link at the target only when the user running the program owns it,
    // or root does (a settings save): another's link is permissionDenied, nothing written.
    bool trustedLinksOnly = false;
    // The batch the commit belongs to: stale temporaries are looked for once per directory
    // in it, and a commit written with Flush::gathered leaves its directory's flush to it.
    // Without one, every commit flushes its directory itself.
    CommitBatch* batch = nullptr;
    // A copy's: the source whose metadata an own name gets, and the target as already
    // resolved (not resolved twice).
    const Source* source = nullptr;
    const HostNames::Resolved* resolved = nullptr;
    // Where a copy onto a printer device prints; without one, a printer is no target.
    Printer::Job* printJob = nullptr;
};

// Whether write flushes the new content itself or leaves it to flushGathered.
enum class Flush { each, gathered };

// A target whose new content is written and which waits for its rename. Dropped without
// commit, it removes its temporary file and leaves the target as it was.
class Pending {
  public:
    Pending();
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&& other) noexcept;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending();

    struct Parts;

  private:
    friend struct Access; // the unit's own functions
    std::unique_ptr<Parts> parts;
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
Result open(std::string_view target, Pending& pending, CommitBatch* batch = nullptr);
// The same on a worker's thread, for a target whose directory's stale temporaries the run's
// thread has looked for already (lookForStale): it touches no batch and nothing but the
// target's directory and its own temporary, so that workers may each open their own.
Result openLookedFor(std::string_view target, Pending& pending);
// Looks for the stale temporaries beside the target once per directory and batch, as the
// first open there would: done by the run's thread before workers open temporaries there.
Result lookForStale(std::string_view target, CommitBatch& batch);
Output outputOf(const Pending& pending);
Result finish(const Request& request, Pending& pending, Flush flush = Flush::each);

// One flush of the file system for several written targets (syncfs), before their commits.
Result flushGathered(std::span<Pending> pending);

// Renames the temporary over the target (after the last look at its state) and flushes the
// directory. Afterwards the target holds its new content for good. A target written with
// Flush::gathered into a batch leaves the directory to the batch's flushCommitted: its
// rename is made, not yet on disk.
Result commit(Pending& pending);

// True when the two pending targets are in one directory (or either waits for nothing): the
// first one's rename then reaches the disk no later than the second's.
bool sameDirectory(const Pending& first, const Pending& second);

// The host file that the target is once a pending write is committed; none when there is
// nothing to commit.
FileId identityOf(const Pending& pending);

// write and commit in one.
Result replace(const Request& request, const Writer& writer);

// The host's own name of the file the name reaches (its last component as on disk, a
// symbolic link not followed): what a name beside it (the backup) is built from.
std::string hostNameOf(std::string_view name);

// The host name under which a hard-linked file's old text is kept while it is written in
// place: hidden, beside the file, its own name with a suffix, or for a name too long for
// that, one made from a hash of the name (KeptCopy::nameFor).
std::string keptCopyName(std::string_view hostFileName);

// Whether a failure to resolve a name says that it reaches no file (no such name or
// directory), rather than that a host call failed on the way.
bool isNotFound(const RunError::Failure& failure);

} // namespace FileReplace
