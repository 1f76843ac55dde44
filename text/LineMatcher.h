// Decides whether a line holds the search string and records the hit in the HitList.
// The same search also runs over whole stretches of a file, so that a search-only run
// needs to look closely only at the lines where the string can stand.
#pragma once

#include "text/LineReader.h"

#include <cstddef>
#include <string_view>

namespace LineMatcher {

// True when the line just examined holds the search string.
inline bool lineMatched = false;
// Where its first occurrence starts, counted from 1; meaningful only when lineMatched.
inline long long matchPosition = 0;

// The per-line hand-off: skips a line too short to hold the search string, otherwise
// matches it and adds a hit for runFile.fileName.
void examineLine(std::string_view lineText, long long lineNumber);
// The same, as the reader's per-line action.
void examineLine(const LineReader::Line& line);

// The scan: sets lineMatched and matchPosition; adds the hit on a match.
void matchLine(std::string_view lineText, long long lineNumber);

// The position (from 1) of the first occurrence of searchText that starts at from or later,
// by the job's case rule; 0 when there is none. Used by line rewriting.
long long findFrom(std::string_view lineText, long long from);

// The offset of the first place in bytes (a stretch of a file as it stands) where
// searchText occurs by the job's case rule, or bytes.size() when it occurs nowhere there.
// Until the case rule has been applied to searchText (the first examined line of a
// case-insensitive run does that) it answers 0, so that the caller examines the lines in
// turn and the rule takes effect where the matcher would apply it anyway.
std::size_t findCandidate(std::string_view bytes);

// Forgets the state of the last line and any prepared search (a new run).
void reset();

// Lets the search use the processor's vector instructions where it has them (the default),
// or keeps it to plain code, so that tests can hold both against the same cases.
void useVectorSearch(bool allowed);

} // namespace LineMatcher
