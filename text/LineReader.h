// Turns one file into numbered text lines: record access in 1024-byte records, a carriage
// return ends a line, line feeds are dropped, Ctrl-Z ends the text only in the short record.
#pragma once

#include <string_view>

namespace LineReader {

constexpr int recordLength = 1024;
constexpr int maxLineLength = 32767;

// The per-line action: the line's text (no carriage return or line feed) and its number,
// counted from 1.
using LineAction = void (*)(std::string_view lineText, long long lineNumber);

// Opens name as file number (record access, so a missing name is created empty) and hands
// every line to action in file order. The caller closes the file. A line longer than
// maxLineLength is a run-time error naming the file and the line.
void readFile(int number, std::string_view name, LineAction action);

} // namespace LineReader
