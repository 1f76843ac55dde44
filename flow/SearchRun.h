// The search run: lists the files the file specification names, hands each to the per-file
// procedure (reader, matcher, hit list, rewrite), and ends the program.
#pragma once

#include "durable/DirectoryLock.h"
#include "flow/FileList.h"
#include "host/Console.h"
#include "job/SearchJob.h"
#include "rules/Key.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace SearchRun {

// What a run that ended by itself leaves to be said after it.
struct Outcome {
    // The files a replacement did not rewrite because they have hard links outside the
    // files the run found, as shown.
    std::vector<std::string> linkedOutside;
    // The files that changed after an interrupted rewrite, each with where its old text is;
    // neither was touched, and the file was not rewritten.
    struct Interrupted {
        std::string fileName; // as shown
        std::string oldText;  // where it is, as shown
    };
    std::vector<Interrupted> interrupted;
};

// Runs the search over every listed file; returns when the run has ended.
Outcome run(const SearchJob& job, Console& screen);

// Reads, matches and (with a replacement) rewrites and commits one listed file: hands its
// lines to the matcher and the hit list, and with a replacement every line to the
// rewriter; flushes the hit line. Only job and search are shared between files, and both
// are read only. With a replacement and holds, the file's directory is held (against
// other runs' replacements there) before the file is opened.
RunFile processFile(const SearchJob& job, const LineMatcher::SearchString& search,
                    LineReader::Reader& reader, const FileList::ListedFile& listed,
                    DirectoryLock::Holds* holds = nullptr);

// The same for the file a typed name finds (tests and benchmarks): its kind and links
// looked up once.
RunFile processFile(const SearchJob& job, const LineMatcher::SearchString& search,
                    LineReader::Reader& reader, std::string_view name);

// How many worker threads read and scan the files ahead in a search-only run: a negative
// count (the default) takes one per core, at most eight, and none on a single core; 0 reads
// every file on the run's own thread, one at a time. What the run shows and reports is the
// same either way; tests hold the two against each other.
void useWorkers(int count);

// For tests: called on the run's thread at the turn of each file a worker read ahead, once
// that read is done and before the file is checked under its name, with the name the run
// shows, so that a test can change the file between the two. Empty: none.
void setAheadTurnHook(std::function<void(std::string_view fileName)> hook);

// Every unit's run state back to what it was before a run.
void resetAll();

// Takes one waiting key without waiting: none when no key is waiting.
Key PollKey(Console& screen);

} // namespace SearchRun
