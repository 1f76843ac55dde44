// The report line under construction for one file: its name, then the numbers of the lines
// that hold the search string, wrapped past 73 characters. A value: the lines it fills are
// handed back to be written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class HitList {
  public:
    static constexpr int nameColumnWidth = 21;
    static constexpr int numberFieldWidth = 6;
    static constexpr int wrapThreshold = 73;

    // Starts a file: no hits yet.
    void startFile();

    // Adds one line number, starting the hit line with the file's name on the first hit.
    // Returns the line to write when the hit line has grown past the wrap threshold (the
    // hit line goes on, indented, under it).
    std::optional<std::string> addHit(std::string_view fileName, long long lineNumber);

    // What is left of the file's hit line, to be written; nothing for a file without hits.
    std::optional<std::string> flushFile();

    // The hit line as it stands now.
    const std::string& hitLine() const { return line; }
    // True once the current file has had a hit.
    bool fileHadHits() const { return hadHits; }

  private:
    std::string line;
    bool hadHits = false;
};
