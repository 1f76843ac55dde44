// What a search hands on, one file at a time: the file, the numbers of the lines that hold
// the search string in file order, and the file's end. The report is one sink, the
// look-ahead's collector another, a test's recorder a third.
#pragma once

#include <string_view>

class HitSink {
  public:
    virtual ~HitSink() = default;
    // A file's search begins; fileName is the name the run shows.
    virtual void begin(std::string_view fileName) = 0;
    // A line of the file holds the search string.
    virtual void hit(long long lineNumber) = 0;
    // The file is searched to its end (not called when its search failed).
    virtual void end() = 0;
};
