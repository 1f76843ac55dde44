// Decides whether a line holds the search string, and where. The search string is prepared
// once per run as a value; the same search also runs over whole stretches of a file, so
// that a search-only run needs to look closely only at the lines where the string can stand.
#pragma once

#include "job/Line.h"
#include "job/SearchJob.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace LineMatcher {

// One byte of the string that a position must fit before it is compared in full.
struct Anchor {
    std::size_t offset = 0; // in the string
    unsigned char bits = 0; // ORed into the text byte before it is compared
    unsigned char byte = 0; // what it must then equal
};

// The search string of a run, prepared once: read only while the run lasts.
struct SearchString {
    std::string typed;    // searchText as typed: the report's first header shows it
    std::string compared; // what lines are compared with: upper case when folded; the page
                          // headers printed once matching has begun show it
    bool folded = false;  // compare without regard to the case of a to z
    Anchor anchors[3];    // the rarest byte first
    // The search may use the processor's vector instructions where it has them; tests
    // hold plain code against them with the same cases.
    bool vectorSearch = true;
};

// The search string for searchText by the case rule (ignored: the case of a to z).
SearchString prepare(std::string_view searchText, CaseRule exactCase, bool vectorSearch = true);

// The per-line hand-off: a line too short to hold the search string is not examined (no
// match); any other line is matched.
Match examineLine(const SearchString& search, std::string_view lineText);

// The scan: the first occurrence of the search string in the line.
Match matchLine(const SearchString& search, std::string_view lineText);

// The position (from 1) of the first occurrence that starts at from or later; 0 when there
// is none. Used to find the later occurrences a typed replacement replaces.
long long findFrom(const SearchString& search, std::string_view lineText, long long from);

// The offset of the first place in bytes (a stretch of a file as it stands) where the
// search string occurs, or bytes.size() when it occurs nowhere there.
std::size_t findCandidate(const SearchString& search, std::string_view bytes);

} // namespace LineMatcher
