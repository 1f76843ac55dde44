// The files ahead are opened only after the poll of the file before them, as a run without
// workers would.
#include "flow/AheadSearch.h"

#include "flow/FileSearch.h"
#include "flow/ListedNames.h"
#include "host/DirectoryListing.h"

#include <optional>
#include <utility>

namespace {

// Files opened and handed to the workers ahead of the one being reported, per worker.
constexpr std::size_t filesAheadPerWorker = 2;

} // namespace

AheadSearch::AheadSearch(const Context& context, int workerTotal)
    : context(context), limit(filesAheadPerWorker * static_cast<std::size_t>(workerTotal)),
      reader(Files::inputFile, context.search.vectorSearch), workers(context.search, workerTotal) {}

AheadSearch::~AheadSearch() {
    // The workers are stopped (and joined) before the files they may hold are closed.
    workers.stop();
    for (const auto& file : files) {
        Files::closeOpened(file->descriptor);
    }
}

// Opens a file of the look-ahead as a search in turn does, the name's checks and the
// read-once check on the run's thread in listing order; a file to read is handed to a
// worker. A failure of the open waits for the file's turn.
// A file ahead that another program's lease holds is not waited for: it is left unopened
// (false), to be opened in its turn, as a run without workers would, and nothing after it
// is opened before it.
bool AheadSearch::openAhead(AheadFile& ahead, bool inTurn) {
    const FileList::ListedFile& listed = ahead.listed;
    ahead.file = ListedNames::namesOf(listed);
    Files::Opened opened;
    try {
        if (!FileSearch::mayOpen(listed)) {
            ahead.opened = true;
            return true;
        }
        // A file the listing found as a file is not looked at now: the worker looks at it
        // just before it reads it, and its turn looks at the name again (readAheadStillHolds).
        Files::Status listedStatus;
        listedStatus.kind = Files::Kind::file;
        listedStatus.device = listed.device;
        listedStatus.inode = listed.inode;
        const bool listedAsFile = listed.kind == DirectoryListing::EntryKind::file;
        opened = Files::openListedFile(listed.hostPath, ahead.file.fileName, inTurn,
                                       listedAsFile ? &listedStatus : nullptr);
    } catch (const RunError::Failure& failure) {
        ahead.opened = true;
        ahead.failure = failure;
        return true;
    }
    if (opened.wouldWait) {
        return false;
    }
    ahead.opened = true;
    if (opened.descriptor < 0) {
        return true;
    }
    if (context.seen.readBefore(opened.status)) {
        Files::closeOpened(opened.descriptor);
        return true;
    }
    ahead.identity = FilesSeen::identityOf(opened.status);
    ahead.descriptor = opened.descriptor;
    workers.submit(ahead);
    return true;
}

// True when what was read ahead is what the file's turn would read: its name reaches, now,
// the very file the worker read (device and inode, as the listing claimed it for the
// read-once check), with the size and change time it had just before that read. A file
// renamed away, replaced, truncated, appended to or written in place since fails this.
bool AheadSearch::readAheadStillHolds(const AheadFile& ahead) const {
    const Files::Status& read = ahead.readStatus;
    if (read.kind != Files::Kind::file || FilesSeen::identityOf(read) != ahead.identity) {
        return false;
    }
    const Files::Status now = Files::statusOfPath(ahead.listed.hostPath);
    return now.kind == Files::Kind::file && now.device == read.device && now.inode == read.inode &&
           now.size == read.size && now.changedSeconds == read.changedSeconds &&
           now.changedNanoseconds == read.changedNanoseconds;
}

// Searches the first file of the look-ahead by its name, in its turn, as a run without
// workers would. The file the name reaches now is this entry's to read even when a later
// entry opened it ahead (a later file renamed over this one): that entry gives up what it
// read, and its own turn looks at its name again.
void AheadSearch::searchInTurn() {
    const AheadFile& current = *files.front();
    const FileList::ListedFile& listed = current.listed;
    const Files::Status now = Files::statusOfPath(listed.hostPath);
    if (now.kind == Files::Kind::file) {
        const FilesSeen::Identity reached = FilesSeen::identityOf(now);
        for (std::size_t k = 1; k < files.size(); ++k) {
            AheadFile& later = *files[k];
            if (later.descriptor >= 0 && later.identity == reached) {
                workers.waitFor(later);
                Files::closeOpened(later.descriptor);
                later.descriptor = -1;
                later.hits.clear();
                later.failure.reset();
                context.seen.forgetRead(reached);
            }
        }
    }
    FileSearch::searchListed(context.search, reader, context.seen, context.sink, listed,
                             current.file);
}

// Opens the files after the current one, up to the limit, while every one before them is
// opened.
void AheadSearch::openFilesAhead() {
    bool opening = true;
    for (std::size_t k = 1; opening && k < files.size(); ++k) {
        opening = files[k]->opened;
    }
    while (opening && files.size() < limit && takeNext()) {
        opening = openAhead(*files.back(), false);
    }
}

// The turn of the first file: its hits (or its failure) go to the sink now.
void AheadSearch::takeTurn(bool openedAhead) {
    AheadFile& current = *files.front();
    if (current.descriptor >= 0) {
        workers.waitFor(current);
        Files::closeOpened(current.descriptor);
        current.descriptor = -1;
        if (context.turnHook) {
            context.turnHook(current.file.fileName);
        }
        if (!readAheadStillHolds(current)) {
            // Changed under its name since it was read ahead: what was read is dropped, and
            // the name is searched now, in its turn.
            context.seen.forgetRead(current.identity);
            searchInTurn();
            return;
        }
        current.hits.replay(context.sink, current.file.fileName);
        if (current.failure) {
            throw *current.failure;
        }
        context.sink.end();
    } else if (openedAhead) {
        // Nothing was read ahead: the name was missing, reached no file or one read before,
        // or failed to open. Its turn looks at the name again, as a run without workers
        // would, so a file made, put back or readable since is read now.
        searchInTurn();
    } else if (current.failure) {
        throw *current.failure;
    }
}

bool AheadSearch::takeNext() {
    if (listingOver) {
        return false;
    }
    std::optional<FileList::ListedFile> listed = context.listing.next();
    if (!listed) {
        listingOver = true;
        return false;
    }
    files.push_back(std::make_unique<AheadFile>());
    files.back()->listed = std::move(*listed);
    return true;
}

bool AheadSearch::go() {
    for (;;) {
        if (files.empty() && !takeNext()) {
            return true;
        }
        AheadFile& current = *files.front();
        context.console.showFile(ListedNames::namesOf(current.listed));
        if (context.console.escapePressed()) {
            return false;
        }
        const bool openedAhead = current.opened;
        if (!current.opened) {
            openAhead(current, true);
        }
        openFilesAhead();
        takeTurn(openedAhead);
        files.pop_front();
    }
}
