// The settings file "orv.cfg": one 64-byte record holding the default file pattern,
// the default output and the colour flag; read from orv.cfg here when there is one (a
// project's own defaults), else from the user's configuration directory. The record buffer
// is bound to file 1, which stays open while the form is answered.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace SettingsFile {

constexpr int recordLength = 64;
constexpr int defaultSpecWidth = 12;
constexpr int defaultOutputWidth = 12;

// Closes every open file, zero-fills the buffer and opens the settings file as file 1:
// orv.cfg in the current directory when there is one, else the configuration directory's
// (UserConfig::directory()) when there is one; none is created. When the file is not empty,
// reads record 1 and rebuilds DefaultSpecCompact.
void LoadSettings();

// Writes the whole buffer as record 1 (replacing the file in one piece) and closes file 1:
// into the file the settings were read from, or, when there was none, into the
// configuration directory's orv.cfg, made with its directories.
void SaveSettings();

// The file the last load read ("orv.cfg", or a path in the configuration directory); empty
// when there was none.
// True while the settings file the last load read is held open.
bool isFileOpen();
// Closes the settings file the last load holds open; the settings loaded stay.
void closeFile();

const std::string& fileRead();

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

// The length of file 1 when it was last loaded (0 for an empty settings file or none).
long long fileLength();

// DefaultSpec with every blank removed, as of the last record read.
const std::string& DefaultSpecCompact();

// The whole record buffer (tests).
const std::array<unsigned char, recordLength>& buffer();

// Back to program start: buffer zero, DefaultSpecCompact empty, file 1 closed.
void reset();

} // namespace SettingsFile
