// Decides whether a line holds the search string and records the hit in the HitList.
#pragma once

#include <string_view>

namespace LineMatcher {

// True when the line just examined holds the search string.
inline bool lineMatched = false;
// Where its first occurrence starts, counted from 1; meaningful only when lineMatched.
inline long long matchPosition = 0;

// The per-line hand-off: skips a line too short to hold the search string, otherwise
// matches it and adds a hit for runFile.fileName.
void examineLine(std::string_view lineText, long long lineNumber);

// The scan: sets lineMatched and matchPosition; adds the hit on a match.
void matchLine(std::string_view lineText, long long lineNumber);

// The position (from 1) of the first occurrence of searchText that starts at from or later,
// by the job's case rule; 0 when there is none. Used by line rewriting.
long long findFrom(std::string_view lineText, long long from);

// Forgets the state of the last line and any prepared search (a new run).
void reset();

} // namespace LineMatcher
