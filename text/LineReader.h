// Turns one file into numbered text lines: record access in 1024-byte records; a carriage
// return, a line feed, or the two together end a line, and each line is handed on with the
// end it had; Ctrl-Z ends the text only in the short record, whose rest is handed back.
// A search can instead ask for only the lines that may hold its string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace LineReader {

constexpr int recordLength = 1024;
constexpr int maxLineLength = 32767;

// One line as the file holds it: its text without its end, the end exactly as it stood
// ("\r\n", "\n", "\r", or empty for a last line without one, and for a line ended by a
// record that begins with a zero byte), and its number, counted from 1. The views stay
// valid only while the action runs.
struct Line {
    std::string_view text;
    std::string_view lineEnd;
    long long number = 0;
};

// The per-line action.
using LineAction = void (*)(const Line& line);

// What a read leaves beside the lines.
struct Summary {
    // The bytes from the short record's Ctrl-Z to the end of the file (empty without one):
    // not text, but part of the file, so a rewrite puts them back unchanged.
    std::string tail;
    // Some byte of the file is a zero byte: the file is not text.
    bool heldZeroByte = false;
};

// Finds the first place in a stretch of the file's bytes, as they stand in the file, where
// a line may hold what the caller looks for: its offset, or bytes.size() when there is
// none. An offset that turns out to hold nothing costs only time; passing over a place
// where it stands loses a line. What is looked for never holds a carriage return or a line
// feed.
using CandidateFinder = std::size_t (*)(std::string_view bytes);

// Opens name as file number (record access, so a missing name is created empty) and hands
// every line to action in file order. The caller closes the file. A line longer than
// maxLineLength is a run-time error naming the file and the line.
Summary readFile(int number, std::string_view name, LineAction action);

// As readFile, but hands on only the lines that finder points into, and every line that
// runs across two stretches of the file or is too long; the numbers are those readFile
// gives. The lines left out are exactly those in which finder finds nothing.
Summary searchFile(int number, std::string_view name, LineAction action, CandidateFinder finder);

// Lets the reader use the processor's vector instructions where it has them (the default),
// or keeps it to plain code, so that tests can hold both against the same cases.
void useVectorScan(bool allowed);

} // namespace LineReader
