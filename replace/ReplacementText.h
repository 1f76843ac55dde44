// The replacement: nothing, a typed string, or the lines of a text file named after "#T#".
// A text file is read into memory once, when the answer is taken, through the reader the
// caller hands in; the answer comes back as a value for the job.
#pragma once

#include "job/SearchJob.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ReplacementText {

constexpr int maxLines = 50;

// Takes one line of a text file, without its line end.
using TakeLine = std::function<void(std::string_view text)>;
// Reads the named text file and hands each of its lines, in file order, to takeLine.
using ReadLines = std::function<void(std::string_view name, const TakeLine& takeLine)>;

// What an answer gives the job.
struct Answer {
    // False: the question is to be asked again after one beep (a missing or empty text
    // file, or one of more than maxLines lines).
    bool accepted = true;
    int replacementLineCount = 0; // 0 search only, 1 typed, else the lines loaded
    std::string textFileName;     // set whenever the answer names a text file
    Replacement replacement;      // lines and fromFile; no lines in a search only
};

// A loaded text file: its first maxLines lines, and how many it has. Lines past maxLines
// are counted, not stored, so that a file too long for the replacement can be refused
// instead of cut short.
struct Loaded {
    std::vector<std::string> lines;
    int fileLineCount = 0;
};

// Interprets the replacement answer; a text file it names is probed and, when it holds
// something, read with readLines.
Answer takeAnswer(std::string_view answer, const ReadLines& readLines);

// Reads the text file with readLines and keeps its lines.
Loaded loadFile(std::string_view name, const ReadLines& readLines);

} // namespace ReplacementText
