// The settings file "orv.cfg": one 64-byte record holding the default file pattern,
// the default output and the colour flag. The record buffer is bound to file 1, which stays
// open while the form is answered.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace SettingsFile {

constexpr int recordLength = 64;
constexpr int defaultSpecWidth = 12;
constexpr int defaultOutputWidth = 12;

// Closes every open file, opens "orv.cfg" as file 1 (creating it empty), zero-fills the
// buffer and, when the file is not empty, reads record 1 and rebuilds DefaultSpecCompact.
void LoadSettings();

// Writes the whole buffer as record 1 (replacing the file in one piece) and closes file 1.
void SaveSettings();

// The fields, read from the buffer.
std::string DefaultSpec();   // 12 bytes as stored
std::string DefaultOutput(); // 12 bytes as stored
char ColourFlag();

// Field assignment: left-aligned, blank-padded, cut to the field.
void assignDefaultSpec(std::string_view value);
void assignDefaultOutput(std::string_view value);
void assignColourFlag(std::string_view value);

// True in colour mode: ColourFlag is exactly "Y".
bool colourMode();

// The length of file 1 when it was last loaded (0 for a new or empty settings file).
long long fileLength();

// DefaultSpec with every blank removed, as of the last record read.
const std::string& DefaultSpecCompact();

// The whole record buffer (tests).
const std::array<unsigned char, recordLength>& buffer();

// Back to program start: buffer zero, DefaultSpecCompact empty, file 1 closed.
void reset();

} // namespace SettingsFile
