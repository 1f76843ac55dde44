// The search-only run with workers reading and scanning ahead. The run's thread keeps
// everything a single-threaded run does in listing order: the status line and the poll of
// each file, the opens and their checks, the hits handed to the sink; a file's hits (and its
// failure) are taken when its turn comes.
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
#include <vector>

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
    // The files still open are closed once the workers have stopped.
    ~AheadSearch();
    AheadSearch(const AheadSearch&) = delete;
    AheadSearch& operator=(const AheadSearch&) = delete;

    // Searches every listed file; false when Esc ended it.
    bool go();

  private:
    using AheadFile = LookAhead::AheadFile;
    bool openAhead(AheadFile& ahead, bool inTurn);
    bool readAheadStillHolds(const AheadFile& ahead) const;
    void searchInTurn();
    void openFilesAhead();
    void takeTurn(bool openedAhead);
    // A new entry of the look-ahead for the listing's next file; false when there is none.
    bool takeNext();

    Context context;
    std::size_t limit;
    bool listingOver = false;                     // the listing has given its last file
    LineReader::Reader reader;                    // for a file that must be read again in its turn
    std::deque<std::unique_ptr<AheadFile>> files; // outlives the workers, which may hold them
    LookAhead::Workers workers;
};
