// What a search hands on, one file at a time: the file, the numbers of the lines that hold
// the search string in file order, and the file's end. The report is one sink, a test's
// recorder another. A file searched on another thread comes whole, with the report lines
// built there for a sink that takes them.
#pragma once

#include <string_view>
#include <vector>

class HitSink {
  public:
    virtual ~HitSink() = default;
    // A file's search begins; fileName is the name the run shows.
    virtual void begin(std::string_view fileName) = 0;
    // A line of the file holds the search string.
    virtual void hit(long long lineNumber) = 0;
    // The file is searched to its end (not called when its search failed).
    virtual void end() = 0;

    // True when the sink takes a file's report lines built where its hits were found.
    virtual bool takesBuiltLines() const { return false; }
    // A whole file searched to its end elsewhere: its hits in file order or, for a sink that
    // takes them, its report lines instead (HitList's, each ended by a line feed). The
    // default hands the hits on one by one.
    virtual void takeFile(std::string_view fileName, const std::vector<long long>& hits,
                          std::string_view builtLines) {
        (void)builtLines;
        begin(fileName);
        for (const long long line : hits) {
            hit(line);
        }
        end();
    }
    // Sends on whatever the sink holds back.
    virtual void sendHeld() {}
};
