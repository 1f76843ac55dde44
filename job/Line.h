// What the reader, the matcher and the rewriter hand each other for one line: plain values
// below every room, so that replace/ sees a line and a match without knowing text/.
#pragma once

#include <string_view>

// One line as the reader found it. The views stay valid only while the sink runs.
struct Line {
    std::string_view text;    // without its line end
    std::string_view lineEnd; // "\r\n", "\n", "\r", or empty for a last line without one
    long long number = 0;     // counted from 1
    long long fileOffset = 0; // of text's first byte in the file; not an index into memory
};

// The matcher's answer for one line.
struct Match {
    bool found = false;
    long long position = 0; // of the first occurrence, counted from 1; 0 when not found
};

// A sink's answer to a line: go on reading, or stop (the rest of the file is not read).
enum class Next { proceed, stop };
