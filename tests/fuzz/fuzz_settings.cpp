// The settings loader over any orv.cfg, of any length and any bytes: loading never fails on
// a readable file and never writes it, the fields read back what the record holds, and a
// save followed by a load gives back exactly the assigned fields and the untouched bytes.
//
// Input: a selector byte (bit 0: save after loading), then, when saving, 25 bytes for the
// three field values; the rest is the file.
#include "FuzzScratch.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const char* fileName = "orv.cfg";

std::string bufferField(const SettingsFile::Settings& settings, std::size_t offset,
                        std::size_t width) {
    const auto& buffer = settings.buffer();
    return std::string(reinterpret_cast<const char*>(buffer.data()) + offset, width);
}

// Checks the loaded record against the file's bytes.
void checkLoaded(const SettingsFile::Settings& settings, const std::string& bytes) {
    if (settings.fileLength() != static_cast<long long>(bytes.size())) {
        FuzzScratch::fail("fileLength " + std::to_string(settings.fileLength()) +
                          " for a file of " + std::to_string(bytes.size()));
    }
    std::array<unsigned char, SettingsFile::recordLength> expected{};
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), expected.size()),
                expected.begin());
    if (settings.buffer() != expected) {
        FuzzScratch::fail("the record buffer is not the file's first 64 bytes, zero-filled");
    }
    if (settings.DefaultSpec() != bufferField(settings, 0, 12) ||
        settings.DefaultOutput() != bufferField(settings, 12, 12) ||
        settings.ColourFlag() != static_cast<char>(expected[24]) ||
        settings.colourMode() != (expected[24] == 'Y')) {
        FuzzScratch::fail("a field does not read its bytes of the record");
    }
    std::string compact;
    for (char c : settings.DefaultSpec()) {
        if (c != ' ') {
            compact += c;
        }
    }
    // An empty file reads no record, so there is no compact form either.
    if (settings.DefaultSpecCompact() != (bytes.empty() ? std::string() : compact)) {
        FuzzScratch::fail("DefaultSpecCompact is not DefaultSpec without its blanks");
    }
}

std::string padded(std::string value, std::size_t width) {
    value.resize(width, ' ');
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("settings");
    if (size == 0) {
        return 0;
    }
    const bool save = (data[0] & 1) != 0;
    std::size_t at = 1;
    std::string spec, output, flag;
    if (save) {
        auto take = [&](std::size_t count) {
            // A value may be shorter than its field; its length comes first.
            std::size_t length = at < size ? data[at++] % (count + 3) : 0;
            length = std::min(length, size - at);
            std::string value(reinterpret_cast<const char*>(data) + at, length);
            at += length;
            return value;
        };
        spec = take(12);
        output = take(12);
        flag = take(1);
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + at, size - at);
    FuzzScratch::writeFile(fileName, bytes);

    try {
        SettingsFile::Settings settings = SettingsFile::LoadSettings();
        checkLoaded(settings, bytes);
        if (FuzzScratch::readFile(fileName) != bytes) {
            FuzzScratch::fail("loading the settings changed orv.cfg");
        }
        // A second load sees the same file the same way.
        settings = SettingsFile::LoadSettings();
        checkLoaded(settings, bytes);

        if (save) {
            const auto before = settings.buffer();
            settings.assignDefaultSpec(spec);
            settings.assignDefaultOutput(output);
            settings.assignColourFlag(flag);
            SettingsFile::SaveSettings(settings);
            const std::string saved = FuzzScratch::readFile(fileName);
            // One record, and whatever a longer file held after it, unchanged.
            const std::string after = bytes.size() > SettingsFile::recordLength
                                          ? bytes.substr(SettingsFile::recordLength)
                                          : "";
            if (saved.size() != SettingsFile::recordLength + after.size() ||
                saved.compare(SettingsFile::recordLength, std::string::npos, after) != 0) {
                FuzzScratch::fail("a save did not write the record and keep what followed it");
            }
            const std::string expected = padded(spec.substr(0, 12), 12) +
                                         padded(output.substr(0, 12), 12) +
                                         padded(flag.substr(0, 1), 1);
            if (saved.substr(0, 25) != expected) {
                FuzzScratch::fail("the saved fields are not the assigned values");
            }
            if (saved.compare(25, 39, reinterpret_cast<const char*>(before.data()) + 25, 39) != 0) {
                FuzzScratch::fail("bytes 25 to 63 did not survive the save");
            }
            checkLoaded(SettingsFile::LoadSettings(), saved);
        }
    } catch (const RunError::Failure& failure) {
        FuzzScratch::fail("run-time error on a readable settings file: " +
                          RunError::message(failure));
    }
    std::error_code ignored;
    std::filesystem::remove(fileName, ignored);
    return 0;
}
