#include "settings/SettingsFile.h"

#include "durable/FileReplace.h"
#include "files/FileTable.h"
#include "host/RunError.h"
#include "host/UserConfig.h"

#include <algorithm>

namespace SettingsFile {
namespace {

constexpr std::string_view fileName = "orv.cfg";
constexpr std::size_t defaultSpecOffset = 0;
constexpr std::size_t defaultOutputOffset = 12;
constexpr std::size_t colourFlagOffset = 24;

std::array<unsigned char, recordLength> record{};
std::string compactSpec;
long long loadedLength = 0;
// The file the last load read (and file 1 holds open); empty when there was none.
std::string loadedFrom;
// The settings' own file table: file 1, the settings file, is all it holds.
Files::Table settingsFiles;

// The bytes of one field of the record, as stored.
std::string field(std::size_t offset, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(record.data()) + offset, width);
}

// Left-aligned, the rest of the field blank, a longer value cut to the field.
void assign(std::size_t offset, std::size_t width, std::string_view value) {
    const std::size_t copied = std::min(width, value.size());
    std::copy_n(value.begin(), copied, record.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset + copied), width - copied,
                static_cast<unsigned char>(' '));
}

// Keeps the default file pattern without its blanks, for DefaultSpecCompact.
void rebuildCompact() {
    compactSpec.clear();
    for (std::size_t i = 0; i < defaultSpecWidth; ++i) {
        const unsigned char character = record[defaultSpecOffset + i];
        if (character != ' ') {
            compactSpec += static_cast<char>(character);
        }
    }
}

// The configuration directory's settings file; "orv.cfg" here when no home is known.
std::string userFileName() {
    const std::string directory = UserConfig::directory();
    return directory.empty() ? std::string(fileName) : directory + "/" + std::string(fileName);
}

// Where the settings come from: orv.cfg here when there is one, else the configuration
// directory's when there is one there; empty when neither is. A name that holds something
// else than a file (a directory) counts as there, so that opening it reports it; a dangling
// symbolic link counts as nothing.
std::string fileToRead() {
    for (const std::string& name : {std::string(fileName), userFileName()}) {
        const UserConfig::Presence presence = UserConfig::presenceOf(name);
        if (presence == UserConfig::Presence::file || presence == UserConfig::Presence::other) {
            return name;
        }
    }
    return {};
}

} // namespace

// A file shorter than one record gives what it holds, the rest of the buffer staying zero;
// a longer one gives its first record. Any bytes at all are accepted. Nothing is created:
// without a settings file the buffer stays zero and file 1 closed.
void LoadSettings() {
    settingsFiles.closeAll();
    record.fill(0);
    loadedLength = 0;
    loadedFrom = fileToRead();
    if (loadedFrom.empty()) {
        return;
    }
    settingsFiles.openRecord(Files::settingsFile, loadedFrom, recordLength);
    loadedLength = settingsFiles.length(Files::settingsFile);
    if (loadedLength != 0) {
        settingsFiles.getRecord(Files::settingsFile, 1, reinterpret_cast<char*>(record.data()));
        rebuildCompact();
    }
}

// The file is replaced as a whole, so a failed save leaves the old record. Bytes a longer,
// hand-made file holds after the record stay as they are, as a write of record 1 alone
// would leave them. Without a file read, the configuration directory's file is made, with
// its directories; a dangling symbolic link there is never written through.
void SaveSettings() {
    std::string content(reinterpret_cast<const char*>(record.data()), record.size());
    std::string target = loadedFrom;
    if (settingsFiles.isOpen(Files::settingsFile) &&
        settingsFiles.length(Files::settingsFile) > recordLength) {
        std::array<char, recordLength> more{};
        for (long long number = 2;; ++number) {
            const int delivered = settingsFiles.getRecord(Files::settingsFile, number, more.data());
            content.append(more.data(), static_cast<std::size_t>(delivered));
            if (delivered < recordLength) {
                break;
            }
        }
    }
    settingsFiles.close(Files::settingsFile);
    if (target.empty()) {
        target = userFileName();
        if (UserConfig::presenceOf(target) == UserConfig::Presence::danglingLink) {
            RunError::raise(RunError::Kind::accessError, target);
        }
        if (const int error = UserConfig::makeParentDirectories(target); error != 0) {
            FileReplace::raise(FileReplace::fromErrno(error, target));
        }
    }
    const FileReplace::Result saved = FileReplace::replace(
        {target}, [&content](const FileReplace::Output& output) { return output.write(content); });
    if (!saved.ok()) {
        FileReplace::raise(saved);
    }
}

bool isFileOpen() {
    return settingsFiles.isOpen(Files::settingsFile);
}

void closeFile() {
    settingsFiles.close(Files::settingsFile);
}

const std::string& fileRead() {
    return loadedFrom;
}

std::string DefaultSpec() {
    return field(defaultSpecOffset, defaultSpecWidth);
}

std::string DefaultOutput() {
    return field(defaultOutputOffset, defaultOutputWidth);
}

char ColourFlag() {
    return static_cast<char>(record[colourFlagOffset]);
}

void assignDefaultSpec(std::string_view value) {
    assign(defaultSpecOffset, defaultSpecWidth, value);
}

void assignDefaultOutput(std::string_view value) {
    assign(defaultOutputOffset, defaultOutputWidth, value);
}

void assignColourFlag(std::string_view value) {
    assign(colourFlagOffset, 1, value);
}

bool colourMode() {
    return record[colourFlagOffset] == 'Y';
}

long long fileLength() {
    return loadedLength;
}

const std::string& DefaultSpecCompact() {
    return compactSpec;
}

const std::array<unsigned char, recordLength>& buffer() {
    return record;
}

void reset() {
    settingsFiles.close(Files::settingsFile);
    record.fill(0);
    compactSpec.clear();
    loadedLength = 0;
    loadedFrom.clear();
}

} // namespace SettingsFile
