// The look-ahead of a search-only run: worker threads that open, read and match the listed
// files in batches, each batch handed over at once, while the run's own thread reports the
// files in listing order. A worker sees only the prepared search string and its batch.
#pragma once

#include "flow/FileList.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LookAhead {

// One listed file of a search with look-ahead. The run's thread fills in the listing's part
// before its batch is handed over; the worker fills in the rest, which the run reads only
// once the batch is done.
struct AheadFile {
    FileList::ListedFile listed; // the file as the listing gave it
    RunFile file;
    // The worker read the file to its end, or failed while reading it: what follows holds.
    // False for a file the worker could not or would not open (missing, under another's
    // lease, refused): its turn searches it by its name, as a run without workers would.
    bool read = false;
    long long bytesRead = 0;
    // The host's coarse clock just before the open: a change of the file since shows as a
    // change time at or after it.
    long long readStartSeconds = 0;
    long long readStartNanoseconds = 0;
    // The hits in file order or, for a sink that takes them, the report lines built from
    // them, each ended by a line feed.
    std::vector<long long> hits;
    std::string builtLines;
    // The failure of the read, raised when the file's turn comes.
    std::optional<RunError::Failure> failure;
};

// Files handed to one worker at once, in listing order.
struct Batch {
    std::vector<std::unique_ptr<AheadFile>> files;
    std::atomic<bool> done{false};
};

// The workers. They share only the prepared search string, read only, and the queue under
// the mutex; each has its own reader and buffers.
class Workers {
  public:
    // Starts as many of the workers as the host lets it start; with buildLines, each file's
    // report lines are built where its hits are found.
    Workers(const LineMatcher::SearchString& search, int workers, bool buildLines);
    // Work not yet begun is dropped; a batch a worker is on is finished first.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Stops the workers: work not yet begun is dropped, a batch being read is finished
    // first; returns once every worker has ended. Nothing is handed on after it.
    void stop();

    // Hands a batch to the next free worker; with none started, reads it at once.
    void submit(Batch& batch);

    // Returns once the batch is done.
    void waitFor(const Batch& batch);

    // True once the batch is done, without waiting.
    static bool isDone(const Batch& batch) { return batch.done.load(std::memory_order_acquire); }

  private:
    void work();
    void readBatch(LineReader::Reader& reader, Batch& batch);
    // Opens, reads and matches one file; what it finds, a failure too, is kept as a value.
    void readFile(LineReader::Reader& reader, AheadFile& file);

    const LineMatcher::SearchString& search;
    const bool buildLines;
    LineReader::Reader ownReader; // for submit when no worker could be started
    std::mutex mutex;
    std::condition_variable waiting;  // a batch queued, or the workers told to stop
    std::condition_variable finished; // a batch done
    std::deque<Batch*> queue;
    bool stopping = false;
    int waiters = 0; // the run's thread waits for a batch
    std::vector<std::thread> threads;
};

} // namespace LookAhead
