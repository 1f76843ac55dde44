// The look-ahead of a replacement run: worker threads that read the next files the run has
// opened and write each one's new text into an unnamed temporary beside it, while the run's
// own thread makes every name and every commit in listing order. A worker sees only the
// prepared search string, the replacement and the file it was handed; what it made of the
// file is a value (Rewritten) that the run's thread takes in the file's turn.
#pragma once

#include "host/RunError.h"
#include "job/Line.h"
#include "job/SearchJob.h"
#include "replace/NewText.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace RewriteAhead {

// The occurrences of a line's match that the replacement replaces: the first only for the
// lines of a text file, else from the match on, left to right, each search resumed after the
// one before.
void occurrencesOf(const LineMatcher::SearchString& search, const Replacement& replacement,
                   std::string_view text, Match match, std::vector<long long>& occurrences);

// What a worker made of one file: all that the file's turn needs of its read.
struct Rewritten {
    std::vector<long long> hitLines; // the lines that hold the search string, up to a failure
    bool changed = false;            // a line was rewritten
    bool heldZeroByte = false;       // no text: never rewritten
    // The new text, all of it written into its temporary; empty for a file that keeps its
    // text (or holds a zero byte).
    NewText text;
    // The read's failure, or the last write's of the new text (afterRead: every line was
    // read and its hits stand).
    std::optional<RunError::Failure> failure;
    bool failedAfterRead = false;
};

// One opened file handed to a worker. The run's thread fills in all but result before it
// hands it over; the worker fills in result, and the run reads it only once done is set,
// both under the workers' mutex.
struct Work {
    std::string fileName;                           // as shown: what a failure of the read names
    std::string openable;                           // the name the new text is written beside
    int descriptor = -1;                            // the open file; the run's thread closes it
    bool searchOnly = false;                        // its hits only, no new text
    NewText::Hashes hashes = NewText::Hashes::none; // of its old and new text, for the journal
    Rewritten result;
    bool done = false;
};

class Workers {
  public:
    // Starts as many of the workers as the host lets it start; search and replacement are
    // the run's and outlive the workers.
    Workers(const LineMatcher::SearchString& search, const Replacement& replacement, int workers);
    // Work not yet begun is dropped; a file a worker is rewriting is finished first.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Stops the workers and returns once every one has ended.
    void stop();

    // Hands an opened file to the next free worker; with none started, rewrites it at once.
    void submit(Work& work);

    // Returns once the work is done.
    void waitFor(const Work& work);

  private:
    void work();
    // Reads and rewrites one file; what it finds, a failure too, is kept as a value.
    void rewrite(LineReader::Reader& reader, Work& work) const;

    const LineMatcher::SearchString& search;
    const Replacement& replacement;
    LineReader::Reader ownReader; // for submit when no worker could be started
    std::mutex mutex;
    std::condition_variable waiting;  // work queued, or the workers told to stop
    std::condition_variable finished; // work done
    std::deque<Work*> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace RewriteAhead
