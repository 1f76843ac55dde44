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

// The bytes of one field of the record, as stored.
std::string field(const std::array<unsigned char, recordLength>& record, std::size_t offset,
                  std::size_t width) {
    return std::string(reinterpret_cast<const char*>(record.data()) + offset, width);
}

// Left-aligned, the rest of the field blank, a longer value cut to the field.
void assign(std::array<unsigned char, recordLength>& record, std::size_t offset, std::size_t width,
            std::string_view value) {
    const std::size_t copied = std::min(width, value.size());
    std::copy_n(value.begin(), copied, record.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset + copied), width - copied,
                static_cast<unsigned char>(' '));
}

// The default file pattern without its blanks, for DefaultSpecCompact.
std::string compactOf(const std::array<unsigned char, recordLength>& record) {
    std::string compactSpec;
    for (std::size_t i = 0; i < defaultSpecWidth; ++i) {
        const unsigned char character = record[defaultSpecOffset + i];
        if (character != ' ') {
            compactSpec += static_cast<char>(character);
        }
    }
    return compactSpec;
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
Settings LoadSettings() {
    Settings settings;
    settings.loadedFrom = fileToRead();
    if (settings.loadedFrom.empty()) {
        return settings;
    }
    settings.files = std::make_shared<Files::Table>();
    Files::Table& files = *settings.files;
    files.openRecord(Files::settingsFile, settings.loadedFrom, recordLength);
    settings.loadedLength = files.length(Files::settingsFile);
    if (settings.loadedLength != 0) {
        files.getRecord(Files::settingsFile, 1, reinterpret_cast<char*>(settings.record.data()));
        settings.compactSpec = compactOf(settings.record);
    }
    return settings;
}

// The file is replaced as a whole, so a failed save leaves the old record. Bytes a longer,
// hand-made file holds after the record stay as they are, as a write of record 1 alone
// would leave them. Without a file read, the configuration directory's file is made, with
// its directories; a dangling symbolic link there is never written through.
void SaveSettings(const Settings& settings) {
    const auto& record = settings.buffer();
    std::string content(reinterpret_cast<const char*>(record.data()), record.size());
    std::string target = settings.fileRead();
    if (settings.isFileOpen() && settings.files->length(Files::settingsFile) > recordLength) {
        std::array<char, recordLength> more{};
        for (long long number = 2;; ++number) {
            const int delivered =
                settings.files->getRecord(Files::settingsFile, number, more.data());
            content.append(more.data(), static_cast<std::size_t>(delivered));
            if (delivered < recordLength) {
                break;
            }
        }
    }
    if (settings.files) {
        settings.files->close(Files::settingsFile);
    }
    if (target.empty()) {
        target = userFileName();
        if (UserConfig::presenceOf(target) == UserConfig::Presence::danglingLink) {
            RunError::raise(RunError::Kind::accessError, target);
        }
        if (const int error = UserConfig::makeParentDirectories(target); error != 0) {
            FileReplace::raise(FileReplace::fromErrno(error, target));
        }
    }
    // A link at the settings' name is followed only when it is the user's own (a dotfiles
    // setup) or root's: one that another user made would send the record where they chose.
    FileReplace::Request request{target};
    request.trustedLinksOnly = true;
    const FileReplace::Result saved = FileReplace::replace(
        request, [&content](const FileReplace::Output& output) { return output.write(content); });
    if (!saved.ok()) {
        FileReplace::raise(saved);
    }
}

bool Settings::isFileOpen() const {
    return files && files->isOpen(Files::settingsFile);
}

void Settings::closeFile() {
    if (files) {
        files->close(Files::settingsFile);
    }
}

std::string Settings::DefaultSpec() const {
    return field(record, defaultSpecOffset, defaultSpecWidth);
}

std::string Settings::DefaultOutput() const {
    return field(record, defaultOutputOffset, defaultOutputWidth);
}

char Settings::ColourFlag() const {
    return static_cast<char>(record[colourFlagOffset]);
}

void Settings::assignDefaultSpec(std::string_view value) {
    assign(record, defaultSpecOffset, defaultSpecWidth, value);
}

void Settings::assignDefaultOutput(std::string_view value) {
    assign(record, defaultOutputOffset, defaultOutputWidth, value);
}

void Settings::assignColourFlag(std::string_view value) {
    assign(record, colourFlagOffset, 1, value);
}

bool Settings::colourMode() const {
    return record[colourFlagOffset] == 'Y';
}

} // namespace SettingsFile
