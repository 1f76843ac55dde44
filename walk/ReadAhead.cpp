#include "walk/ReadAhead.h"

#include "host/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace ReadAhead {
namespace {

// True when the directory open at descriptor is the root of a mount: its parent's listing
// names the directory it covers, whose inode is another.
bool mountRoot(int descriptor) {
    struct statx status {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, 0, &status) != 0) {
        return false;
    }
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Lists the directory opened and reads its .gitignore.
void listOpened(Opened& opened) {
    DirectoryListing::Read read =
        DirectoryListing::listOpen(opened.directory->get(), opened.device);
    if (read.errorNumber != 0) {
        opened.errorNumber = read.errorNumber;
        opened.listed = true;
        return;
    }
    opened.entries = std::move(read.entries);
    opened.ignoreFile.errorNumber = ENOENT;
    for (const DirectoryListing::Entry& entry : opened.entries) {
        if (entry.hostName == ".gitignore" && entry.kind == DirectoryListing::EntryKind::file) {
            opened.ignoreFile = GitIgnore::readIgnoreFileAt(opened.directory->get(), ".gitignore");
        }
    }
}

// The directory open (or its open's errno): which directory it is, its listing still to read.
Opened settled(SystemCalls::Result<Descriptor> open) {
    Opened opened;
    if (!open.ok()) {
        opened.errorNumber = open.error;
        return opened;
    }
    const SystemCalls::Result<FileStatus> status = SystemCalls::statusOf(open.value.get());
    if (!status.ok()) {
        opened.errorNumber = status.error;
        return opened;
    }
    opened.device = static_cast<std::uint64_t>(status.value.id.device);
    opened.inode = static_cast<std::uint64_t>(status.value.id.inode);
    opened.directory = std::make_shared<const Descriptor>(std::move(open.value));
    return opened;
}

} // namespace

Opened openTyped(const std::string& hostPath) {
    Opened opened = settled(SystemCalls::openAt(AT_FDCWD, hostPath.empty() ? "." : hostPath,
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.errorNumber == 0) {
        listOpened(opened);
    }
    return opened;
}

Opened openBelow(const Descriptor& parent, const std::string& name, std::uint64_t device,
                 std::uint64_t inode) {
    Opened opened = settled(
        SystemCalls::openAt(parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.errorNumber == ELOOP || opened.errorNumber == ENOTDIR) {
        // A link or a file in its place since its directory was listed.
        opened.errorNumber = 0;
        opened.changed = true;
        return opened;
    }
    if (opened.errorNumber != 0) {
        return opened;
    }
    if ((opened.device != device || opened.inode != inode) && !mountRoot(opened.directory->get())) {
        opened.changed = true;
        opened.directory.reset();
        return opened;
    }
    listOpened(opened);
    return opened;
}

Pool::Pool(int readers, std::size_t mostAhead)
    : readers(std::max(readers, 0)), mostAhead(std::max<std::size_t>(mostAhead, 1)) {}

Pool::~Pool() {
    {
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

std::vector<Wanted> Pool::ask(const std::shared_ptr<const Descriptor>& parent, std::uint64_t device,
                              std::vector<Named> names) {
    std::vector<Wanted> asked;
    asked.reserve(names.size());
    for (Named& named : names) {
        auto ticket = std::make_shared<Ticket>();
        ticket->parent = parent;
        ticket->name = std::move(named.name);
        ticket->device = device;
        ticket->inode = named.inode;
        asked.push_back(std::move(ticket));
    }
    if (readers == 0 || asked.empty()) {
        return asked;
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        // The first of them is the next the walk wants: it goes on top.
        waiting.insert(waiting.end(), asked.rbegin(), asked.rend());
    }
    if (workers.empty()) {
        workers.reserve(static_cast<std::size_t>(readers));
        for (int started = 0; started < readers; ++started) {
            workers.emplace_back([this] { work(); });
        }
    } else {
        changed.notify_all();
    }
    return asked;
}

Opened Pool::take(const Wanted& wanted) {
    using State = Ticket::State;
    State seen = wanted->state.load(std::memory_order_acquire);
    // Not read yet: the walk reads it itself rather than wait on a worker that may not be
    // running; a worker that meets it later passes it over, one reading it drops its read.
    while (seen != State::read) {
        if (wanted->state.compare_exchange_weak(seen, State::taken, std::memory_order_acquire)) {
            return openBelow(*wanted->parent, wanted->name, wanted->device, wanted->inode);
        }
    }
    Opened opened = std::move(wanted->opened);
    letOneMoreAhead();
    return opened;
}

void Pool::letOneMoreAhead() {
    if (ahead.fetch_sub(1) == mostAhead) {
        // A worker may be waiting for room; the lock orders this with its look at ahead.
        { const std::lock_guard<std::mutex> held(lock); }
        changed.notify_one();
    }
}

void Pool::work() {
    using State = Ticket::State;
    // The program's signals are the walk's thread's to take, where it waits for a key.
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, nullptr);
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [&] { return stopping || (!waiting.empty() && ahead < mostAhead); });
        if (stopping) {
            return;
        }
        Wanted wanted = std::move(waiting.back());
        waiting.pop_back();
        State expected = State::waiting;
        if (!wanted->state.compare_exchange_strong(expected, State::reading)) {
            continue; // the walk took it already
        }
        ++ahead;
        held.unlock();
        Opened opened = openBelow(*wanted->parent, wanted->name, wanted->device, wanted->inode);
        wanted->opened = std::move(opened);
        expected = State::reading;
        if (!wanted->state.compare_exchange_strong(expected, State::read,
                                                   std::memory_order_release)) {
            wanted->opened = Opened{}; // the walk read it itself meanwhile
            letOneMoreAhead();
        }
        held.lock();
    }
}

int defaultReaders() {
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, 4);
}

} // namespace ReadAhead
