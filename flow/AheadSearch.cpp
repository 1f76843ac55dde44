// The files are handed out in batches of a few dozen, so that a worker is woken once for
// many small files; a few batches per worker are ahead of the file being reported.
#include "flow/AheadSearch.h"

#include "flow/FileSearch.h"
#include "flow/ListedNames.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A batch is about this many bytes of files (as those taken so far were), of one file at
// least and 32 at most: small files go many to a wake-up, large ones one at a time, so that
// what is read ahead of the report stays a few batches per worker.
constexpr long long bytesPerBatch = 256 * 1024;
constexpr std::size_t mostFilesPerBatch = 32;
constexpr std::size_t firstFilesPerBatch = 4;
constexpr std::size_t batchesAheadPerWorker = 16;

// A file system whose change times carry no fraction of a second may keep them in whole
// seconds or two: a change time that close to the read may hide a change after it.
constexpr long long coarseStampSeconds = 2;

} // namespace

AheadSearch::AheadSearch(const Context& context, int workerTotal)
    : context(context), batchesAhead(batchesAheadPerWorker * static_cast<std::size_t>(workerTotal)),
      reader(Files::inputFile, context.search.vectorSearch),
      workers(context.search, workerTotal, context.sink.takesBuiltLines()) {}

AheadSearch::~AheadSearch() {
    // The workers are stopped (and joined) before the batches they may hold go.
    workers.stop();
    try {
        context.sink.sendHeld();
    } catch (const RunError::Failure&) {
        // Only on the way out of a failure, which is the one reported.
    }
}

// True when what the worker read is what the file's turn would read: its name reaches, now,
// the very file the listing found (device and inode), of the size the worker read, and not
// changed since just before the worker opened it. A file renamed away and back, replaced,
// truncated, appended to or written in place since fails this: each of those sets the change
// time of the file it leaves under the name.
bool AheadSearch::readStillHolds(const AheadFile& ahead, const Files::Status& now) const {
    if (now.kind != Files::Kind::file || now.device != ahead.listed.device ||
        now.inode != ahead.listed.inode || static_cast<long long>(now.size) != ahead.bytesRead) {
        return false;
    }
    long long startSeconds = ahead.readStartSeconds;
    if (now.changedNanoseconds == 0) {
        startSeconds -= coarseStampSeconds;
    }
    return now.changedSeconds < startSeconds ||
           (now.changedSeconds == startSeconds &&
            now.changedNanoseconds < ahead.readStartNanoseconds);
}

// Searches the file by its name, in its turn, as a run without workers would.
void AheadSearch::searchInTurn(const AheadFile& current) {
    FileSearch::searchListed(context.search, reader, context.seen, context.sink, current.listed,
                             current.file);
}

// The turn of the current file: its hits go to the sink now, or it is searched now.
void AheadSearch::takeTurn(Batch& batch, AheadFile& current) {
    workers.waitFor(batch);
    if (current.read) {
        bytesTaken += current.bytesRead;
        ++filesTaken;
    }
    if (!current.read) {
        // Not read ahead: missing, no file, under a lease, or failed. Its turn looks at the
        // name again, so a file made, put back or readable since is read now, and a failure
        // is raised here, in listing order.
        searchInTurn(current);
        return;
    }
    if (context.turnHook) {
        context.turnHook(current.file.fileName);
    }
    const Files::Status now = Files::statusOfPath(current.listed.hostPath);
    if (!readStillHolds(current, now)) {
        // Changed under its name since it was read ahead: what was read is dropped, and the
        // name is searched now, in its turn.
        searchInTurn(current);
        return;
    }
    if (context.seen.readBefore(now)) {
        return;
    }
    context.sink.takeFile(current.file.fileName, current.hits, current.builtLines);
}

void AheadSearch::handOutBatches() {
    while (!listingOver && batches.size() < batchesAhead) {
        auto batch = std::make_unique<Batch>();
        std::size_t filesPerBatch = firstFilesPerBatch;
        if (filesTaken != 0) {
            const long long average = std::max(1LL, bytesTaken / filesTaken);
            filesPerBatch = static_cast<std::size_t>(std::clamp(
                bytesPerBatch / average, 1LL, static_cast<long long>(mostFilesPerBatch)));
        }
        while (batch->files.size() < filesPerBatch) {
            std::optional<FileList::ListedFile> listed = context.listing.next();
            if (!listed) {
                listingOver = true;
                break;
            }
            auto file = std::make_unique<AheadFile>();
            file->listed = std::move(*listed);
            file->file = ListedNames::namesOf(file->listed);
            batch->files.push_back(std::move(file));
        }
        if (batch->files.empty()) {
            return;
        }
        batches.push_back(std::move(batch));
        workers.submit(*batches.back());
    }
}

bool AheadSearch::go() {
    for (;;) {
        handOutBatches();
        if (batches.empty()) {
            context.sink.sendHeld();
            return true;
        }
        Batch& batch = *batches.front();
        AheadFile& current = *batch.files[position];
        context.console.showFile(current.file);
        if (context.console.escapePressed()) {
            context.sink.sendHeld();
            return false;
        }
        takeTurn(batch, current);
        if (++position == batch.files.size()) {
            // The batch is done: the workers hold it no longer.
            batches.pop_front();
            position = 0;
        }
    }
}
