// The replacement: nothing, a typed string, or the lines of a text file named after "#T#".
// A text file is read into memory once, when the answer is taken; the rewriter then takes
// every replacement from here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ReplacementText {

constexpr int maxLines = 50;

// Elements 1 to 50 (element 0 unused): the typed replacement in 1, or the loaded lines.
inline std::array<std::string, maxLines + 1> lines;
// True for a whole-line replacement by loaded lines.
inline bool fromFile = false;
// How many lines the file last loaded holds: lines past maxLines are counted, not stored,
// so that a file too long for the replacement can be refused instead of cut short.
inline int fileLineCount = 0;

// Interprets the replacement answer; sets searchJob.replacementLineCount and textFileName.
// False: the question is to be asked again (a missing or empty text file, or one of more
// than maxLines lines, after a beep).
bool takeAnswer(std::string_view answer);

// Loads the text file into lines and returns how many were stored (at most maxLines).
int loadFile(std::string_view name);

// Forgets the replacement: no lines, not from a file, nothing loaded.
void reset();

} // namespace ReplacementText
