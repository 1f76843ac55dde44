// The look-ahead of a search-only run: worker threads that read and match files the run has
// already opened, while the run's own thread reports the files in listing order. A worker
// sees only the prepared search string and the file it was handed.
#pragma once

#include "host/FileId.h"

#include "files/Files.h"
#include "flow/FileList.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "text/HitSink.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LookAhead {

// The hits of one file a worker read, kept in file order until the file's turn hands them
// to the run's sink.
class HitCollector : public HitSink {
  public:
    void begin(std::string_view) override { lines.clear(); }
    void hit(long long lineNumber) override { lines.push_back(lineNumber); }
    void end() override {}
    // Hands what was collected to sink as one file named fileName, without its end.
    void replay(HitSink& sink, std::string_view fileName) const {
        sink.begin(fileName);
        for (const long long line : lines) {
            sink.hit(line);
        }
    }
    void clear() { lines.clear(); }

  private:
    std::vector<long long> lines;
};

// One listed file of a search with look-ahead. The run's thread fills in all but
// the scan's results before it hands the file to a worker; the worker fills in those, and
// the run reads them only once done is set, both under the workers' mutex.
struct AheadFile {
    FileList::ListedFile listed; // the file as the listing gave it
    RunFile file;
    bool opened = false;
    int descriptor = -1; // a file to scan; -1 for one passed over or failed at its open
    FileId identity;     // of the file to scan
    // The scan's results: the hits in file order, up to a failure if there was one; the
    // failure of the open or the scan, raised when the file's turn comes.
    HitCollector hits;
    // What the descriptor was just before the worker read it: the file its turn must still
    // find under its name, unchanged, for what was read ahead to stand.
    Files::Status readStatus;
    std::optional<RunError::Failure> failure;
    bool done = false;
};

// The workers. They share only the prepared search string, read only, and the queue under
// the mutex; each has its own reader and buffers.
class Workers {
  public:
    // Starts as many of the workers as the host lets it start.
    Workers(const LineMatcher::SearchString& search, int workers);
    // Work not yet begun is dropped; a file a worker is scanning is finished first.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Stops the workers: work not yet begun is dropped, a file being scanned is finished
    // first; returns once every worker has ended. Nothing is handed on after it.
    void stop();

    // Hands an opened file to the next free worker; with none started, scans it at once.
    void submit(AheadFile& file);

    // Returns once the file's scan is done.
    void waitFor(const AheadFile& file);

  private:
    void work();
    // Reads and matches one file; what it finds, a failure too, is kept as a value.
    void scan(LineReader::Reader& reader, AheadFile& file);

    const LineMatcher::SearchString& search;
    LineReader::Reader ownReader; // for submit when no worker could be started
    std::mutex mutex;
    std::condition_variable waiting;  // a file queued, or the workers told to stop
    std::condition_variable finished; // a file's scan done
    std::deque<AheadFile*> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace LookAhead
