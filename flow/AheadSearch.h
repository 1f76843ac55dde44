// The search-only run with workers opening, reading and scanning ahead, in batches. The run's
// thread keeps everything a single-threaded run does in listing order: the status line and
// the poll of each file, the look at each file's name and the read-once check, the hits
// handed to the sink; a file's hits are taken when its turn comes.
#pragma once

#include "flow/FileList.h"
#include "flow/FilesSeen.h"
#include "flow/LookAhead.h"
#include "flow/RunConsole.h"
#include "text/HitSink.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

#include <deque>
#include <functional>
#include <memory>
#include <string_view>

class AheadSearch {
  public:
    // What the search works with, all the run's: the listing it pulls its files from, the prepared
    // search, the files seen, the sink the hits go to, the test's hook at each turn (may be empty)
    // and the console that shows each file and tells an Esc.
    struct Context {
        FileList::Listing& listing;
        const LineMatcher::SearchString& search;
        FilesSeen& seen;
        HitSink& sink;
        const std::function<void(std::string_view fileName)>& turnHook;
        RunConsole& console;
    };

    AheadSearch(const Context& context, int workerTotal);
    // The workers are stopped, and what the sink holds is sent on, also when a failure ends
    // the search.
    ~AheadSearch();
    AheadSearch(const AheadSearch&) = delete;
    AheadSearch& operator=(const AheadSearch&) = delete;

    // Searches every listed file; false when Esc ended it. What the sink holds is sent on
    // before it returns.
    bool go();

  private:
    using AheadFile = LookAhead::AheadFile;
    using Batch = LookAhead::Batch;
    bool readStillHolds(const AheadFile& ahead, const Files::Status& now) const;
    void searchInTurn(const AheadFile& current);
    void takeTurn(Batch& batch, AheadFile& current);
    // Hands the workers new batches of the listing's next files while fewer than the limit
    // are ahead.
    void handOutBatches();

    Context context;
    std::size_t batchesAhead;
    bool listingOver = false;                   // the listing has given its last file
    LineReader::Reader reader;                  // for a file searched by its name in its turn
    std::deque<std::unique_ptr<Batch>> batches; // outlive the workers, which may hold them
    std::size_t position = 0;                   // the current file's in the first batch
    long long bytesTaken = 0; // of the files read ahead so far, for the size of a batch
    long long filesTaken = 0;
    LookAhead::Workers workers;
};
