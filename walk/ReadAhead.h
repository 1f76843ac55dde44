// The directories of a walk opened and listed ahead of it on worker threads, so that the walk
// rarely waits on the disk. Each directory is opened by descriptor below its parent's, never
// through a link, and checked to be the directory its parent's listing named. Directories are
// read in the walk's order as far as it is known, at most a set number of them ahead of the
// walk; one the walk needs that no worker has read yet is read by the walk's own thread, which
// never waits on a worker.
#pragma once

#include "walk/GitIgnore.h"

#include "host/Descriptor.h"
#include "host/DirectoryListing.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ReadAhead {

// One directory as the walk takes it up.
struct Opened {
    std::shared_ptr<const Descriptor> directory; // open for its subdirectories' reads
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int errorNumber = 0; // it could not be opened, looked at or listed: passed over
    bool listed = false; // errorNumber is the listing's, not the open's
    // Not the directory its parent's listing named any more (a link, a file, another
    // directory in its place): not walked, and not an error.
    bool changed = false;
    std::vector<DirectoryListing::Entry> entries;
    GitIgnore::FileText ignoreFile; // its .gitignore; ENOENT when the listing has none
};

// The directory at hostPath ("" is the current one) as the user typed it: a link is followed.
Opened openTyped(const std::string& hostPath);

// The subdirectory name of the directory open at parent, which its listing gave as device and
// inode: O_NOFOLLOW, so a link put in its place is never entered.
Opened openBelow(const Descriptor& parent, const std::string& name, std::uint64_t device,
                 std::uint64_t inode);

// One subdirectory asked for, and once read, what was found.
struct Ticket {
    // taken: the walk took it before a worker had read it, and read it itself.
    enum class State { waiting, reading, read, taken };
    std::shared_ptr<const Descriptor> parent;
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::atomic<State> state = State::waiting;
    Opened opened; // written by the worker that reads it before state becomes read
};
using Wanted = std::shared_ptr<Ticket>;

class Pool {
  public:
    // readers worker threads (none: every directory read when it is taken), at most mostAhead
    // directories read and not yet taken. The threads start with the first subdirectory asked
    // for, so a walk of one directory starts none.
    Pool(int readers, std::size_t mostAhead);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The named subdirectories of the directory open at parent, listed as device with their
    // inodes, in the walk's order: the walk takes them before any asked for earlier.
    struct Named {
        std::string name;
        std::uint64_t inode = 0;
    };
    std::vector<Wanted> ask(const std::shared_ptr<const Descriptor>& parent, std::uint64_t device,
                            std::vector<Named> names);

    // The directory asked for: as a worker read it, or read here when none has yet.
    Opened take(const Wanted& wanted);

  private:
    void work();
    void letOneMoreAhead();

    int readers;
    std::size_t mostAhead;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Wanted> waiting; // under lock; the next in the walk's order last
    // Read or being read by workers and not yet taken: a worker waits while there are
    // mostAhead.
    std::atomic<std::size_t> ahead = 0;
    bool stopping = false; // under lock
    std::vector<std::thread> workers;
};

// Worker threads for a walk: a few, as a directory's read is short and the walk's own thread
// decides what each name is.
int defaultReaders();

} // namespace ReadAhead
