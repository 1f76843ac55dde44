// The settings file "orv.cfg": one 64-byte record holding the default file pattern,
// the default output and the colour flag; read from orv.cfg here when there is one (a
// project's own defaults), else from the user's configuration directory. A load gives the
// record as a value the form holds; the file it came from stays open as file 1 while the
// form is answered, and a save takes the value back.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace Files {
class Table;
}

namespace SettingsFile {

constexpr int recordLength = 64;
constexpr int defaultSpecWidth = 12;
constexpr int defaultOutputWidth = 12;

// The record and where it came from. A new one is program start: every byte zero, no file.
class Settings {
  public:
    // The fields, read from the record.
    std::string DefaultSpec() const;   // 12 bytes as stored
    std::string DefaultOutput() const; // 12 bytes as stored
    char ColourFlag() const;

    // Field assignment: left-aligned, blank-padded, cut to the field.
    void assignDefaultSpec(std::string_view value);
    void assignDefaultOutput(std::string_view value);
    void assignColourFlag(std::string_view value);

    // True in colour mode: ColourFlag is exactly "Y".
    bool colourMode() const;

    // The length of the settings file when it was loaded (0 for an empty file or none).
    long long fileLength() const { return loadedLength; }

    // DefaultSpec with every blank removed, as of the record read.
    const std::string& DefaultSpecCompact() const { return compactSpec; }

    // The file the load read ("orv.cfg", or a path in the configuration directory); empty
    // when there was none.
    const std::string& fileRead() const { return loadedFrom; }

    // Whether the file it came from is still open as file 1 (until a save, closeFile, or the
    // last copy of these settings goes).
    bool isFileOpen() const;
    void closeFile();

    // The whole record (tests).
    const std::array<unsigned char, recordLength>& buffer() const { return record; }

  private:
    friend Settings LoadSettings();
    friend void SaveSettings(const Settings& settings);
    std::array<unsigned char, recordLength> record{};
    std::string compactSpec;
    long long loadedLength = 0;
    std::string loadedFrom;
    // File 1, the file it came from, held open for the save; shared by the copies.
    std::shared_ptr<Files::Table> files;
};

// Opens the settings file as file 1 of the settings' own table: orv.cfg in the current
// directory when there is one, else the configuration directory's (UserConfig::directory())
// when there is one; none is created. When the file is not empty, reads record 1 (and
// DefaultSpecCompact from it).
Settings LoadSettings();

// Writes the whole record as record 1 (replacing the file in one piece) and closes file 1:
// into the file the settings were read from, or, when there was none, into the
// configuration directory's orv.cfg, made with its directories.
void SaveSettings(const Settings& settings);

} // namespace SettingsFile
