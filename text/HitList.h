// The report line under construction for the current file: its name, then the numbers of
// the lines that hold the search string, wrapped past 73 characters.
#pragma once

#include <string>
#include <string_view>

namespace HitList {

constexpr int nameColumnWidth = 21;
constexpr int numberFieldWidth = 6;
constexpr int wrapThreshold = 73;

// Starts a file: no hits yet.
void startFile();

// Adds one line number, starting the hit line with the file's name on the first hit.
void addHit(std::string_view fileName, long long lineNumber);

// Writes what is left of the file's hit line to the report.
void flushFile();

// The hit line as it stands now.
const std::string& hitLine();
// True once the current file has had a hit.
bool fileHadHits();

// Back to the state before any file.
void reset();

} // namespace HitList
