// The record a replacement run keeps of what it changes, so that `scrivora --undo` can take
// the run back: one journal per directory a run starts in, in the user's state directory
// ($XDG_STATE_HOME/scrivora, else ~/.local/state/scrivora), never beside the files. A run
// holds the journal's lock while it runs; the journal itself is replaced only at the run's
// first commit, and every entry is on disk before the first rename of its batch.
#pragma once

#include "host/Descriptor.h"
#include "host/FileId.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Journal {

// Where the journal of the run started in directory (an absolute host path) lives.
struct Place {
    std::string directory; // the run's current directory, as recorded
    std::string journal;   // the journal file
    std::string lock;      // the file whose flock is the journal's lock
};
Place placeFor(const std::string& directory, const std::string& stateDirectory);
// The same for the current directory and the user's state directory; none without either.
std::optional<Place> placeHere();

// One file a run committed.
struct Entry {
    std::string path; // absolute host path
    FileId file;      // the host file the path reaches once the new text is in place
    std::uint64_t newHash = 0;
    std::uint64_t oldHash = 0;
    std::string backupPath; // absolute host path of its backup
    FileId backup;
    bool backupExisted = false; // the backup's name was taken before the run
};

// The journal's lock, held while it lives. take never waits: it returns none when another
// run holds it. A failure to make the state directory or the lock file throws a RunError
// naming it.
class Lock {
  public:
    static std::optional<Lock> take(const Place& place);

  private:
    explicit Lock(Descriptor held) : descriptor(std::move(held)) {}
    Descriptor descriptor;
};

// A run's journal as it is written. Nothing is written until the first flush after a commit
// was noted: the old journal is then replaced by one that names the run's entries so far
// (or says that the run keeps no backups); later flushes append what was added since.
class Writer {
  public:
    Writer(Place place, bool backups);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A file the run is about to commit, without backups, whose rename waits for flush.
    void noteCommit();
    // The same with the entry that takes it back.
    void add(Entry entry);
    // Puts what was noted on disk; a failure comes back as an errno value (0 when done),
    // with name the file it concerns. flushedNext names the file systems the caller flushes
    // (syncfs) after this and before any rename that depends on it: an append to a journal
    // on one of them shares that flush instead of making its own.
    int flush(std::string& name, const std::set<dev_t>& flushedNext = {});
    // The directory the run started in.
    const std::string& directory() const { return place.directory; }

  private:
    Place place;
    bool backups;
    bool committing = false;
    Descriptor file;  // once the journal is replaced: the run's journal, appended to
    dev_t device = 0; // the file system it is on
    std::vector<Entry> unwritten;
};

// What a journal holds: nothing (no journal, or one spent), a run without backups, or the
// entries of a run with backups, in the order they were made.
struct Contents {
    enum class Kind { none, withoutBackups, withBackups } kind = Kind::none;
    std::string directory;
    std::vector<Entry> entries;
};
// Reads the journal at place; errno of what failed, or EINVAL for a journal that is not one
// (another version, or not this directory's).
int read(const Place& place, Contents& contents);

// Marks the journal spent (removes it, and flushes its directory): 0 or the errno.
int spend(const Place& place);

// The text of one journal: its header and entries as stored. Exposed for the tests of the
// format.
std::string header(const std::string& directory, bool backups);
std::string line(const Entry& entry);
bool parse(const std::string& text, Contents& contents);

} // namespace Journal
