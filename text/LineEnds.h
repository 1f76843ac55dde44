// Where lines end in a stretch of a file's bytes: the first carriage return or line feed,
// and how many lines end before a line too long to be counted. The reader's hot loops.
#pragma once

namespace LineEnds {

// The longest line, in bytes, a count passes over (the reader's maxLineLength).
constexpr long long longestLine = 32767;

// The first carriage return or line feed in [from, to), or to. vector: the processor's
// vector instructions may be used where it has them.
const char* find(const char* from, const char* to, bool vector);

// Where counting lines stopped: at the start of the line that holds the end of the
// stretch, or of the first line too long to be counted; and how many lines ended before it.
struct Counted {
    const char* stop;
    long long lineEnds;
};

// Counts the lines that end between the line start from and to: every carriage return ends
// a line, and every line feed that does not follow one; no line longer than longestLine.
Counted count(const char* from, const char* to, bool vector);

} // namespace LineEnds
