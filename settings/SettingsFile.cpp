#include "settings/SettingsFile.h"

#include "platform/FileReplace.h"
#include "platform/Files.h"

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

} // namespace

// A file shorter than one record gives what it holds, the rest of the buffer staying zero;
// a longer one gives its first record. Any bytes at all are accepted.
void LoadSettings() {
    Files::closeAll();
    Files::openRecord(Files::settingsFile, fileName, recordLength);
    record.fill(0);
    loadedLength = Files::length(Files::settingsFile);
    if (loadedLength != 0) {
        Files::getRecord(Files::settingsFile, 1, reinterpret_cast<char*>(record.data()));
        rebuildCompact();
    }
}

// The file is replaced as a whole, so a failed save leaves the old record. Bytes a longer,
// hand-made file holds after the record stay as they are, as a write of record 1 alone
// would leave them.
void SaveSettings() {
    std::string content(reinterpret_cast<const char*>(record.data()), record.size());
    if (Files::length(Files::settingsFile) > recordLength) {
        std::array<char, recordLength> more{};
        for (long long number = 2;; ++number) {
            const int delivered = Files::getRecord(Files::settingsFile, number, more.data());
            content.append(more.data(), static_cast<std::size_t>(delivered));
            if (delivered < recordLength) {
                break;
            }
        }
    }
    Files::close(Files::settingsFile);
    const FileReplace::Result saved =
        FileReplace::replace({fileName}, [&content](const FileReplace::Output& output) {
            return output.write(content);
        });
    if (!saved.ok()) {
        FileReplace::raise(saved);
    }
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
    Files::close(Files::settingsFile);
    record.fill(0);
    compactSpec.clear();
    loadedLength = 0;
}

} // namespace SettingsFile
