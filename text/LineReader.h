// Turns one file into numbered text lines: record access in 1024-byte records, a carriage
// return ends a line, line feeds are dropped, Ctrl-Z ends the text only in the short record.
// A search can instead ask for only the lines that may hold its string.
#pragma once

#include <cstddef>
#include <string_view>

namespace LineReader {

constexpr int recordLength = 1024;
constexpr int maxLineLength = 32767;

// The per-line action: the line's text (no carriage return or line feed) and its number,
// counted from 1.
using LineAction = void (*)(std::string_view lineText, long long lineNumber);

// Finds the first place in a stretch of the file's bytes, as they stand in the file, where
// a line may hold what the caller looks for: its offset, or bytes.size() when there is
// none. An offset that turns out to hold nothing costs only time; passing over a place
// where it stands loses a line.
using CandidateFinder = std::size_t (*)(std::string_view bytes);

// Opens name as file number (record access, so a missing name is created empty) and hands
// every line to action in file order. The caller closes the file. A line longer than
// maxLineLength is a run-time error naming the file and the line.
void readFile(int number, std::string_view name, LineAction action);

// As readFile, but hands on only the lines that finder points into, and every line whose
// bytes the finder cannot see as the line's text (one with a line feed inside it, one that
// runs across two stretches, one too long); the numbers are those readFile gives. The
// lines left out are exactly those in which finder finds nothing.
void searchFile(int number, std::string_view name, LineAction action, CandidateFinder finder);

// Lets the reader use the processor's vector instructions where it has them (the default),
// or keeps it to plain code, so that tests can hold both against the same cases.
void useVectorScan(bool allowed);

} // namespace LineReader
