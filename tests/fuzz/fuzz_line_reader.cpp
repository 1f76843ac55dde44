// The line reader against a plain model of its rules: for any bytes, wherever the 1024-byte
// record boundaries fall, it hands on the same lines with the same numbers, and a line too
// long ends the read with a run-time error after exactly the lines before it.
//
// Input: the file's bytes. When the first byte has its high bit set, the rest is read as
// pairs (byte, count) and each byte is repeated (count + 1) * ((first & 0x7f) + 1) times, so
// that small inputs reach files of many records and lines past the length limit.
#include "FuzzScratch.h"

#include "platform/Files.h"
#include "platform/RunError.h"
#include "text/LineReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t largestFile = 200 * 1024;
constexpr const char* fileName = "FUZZ.TXT";

struct Line {
    std::string text;
    long long number;
    bool operator==(const Line&) const = default;
};

std::vector<Line> handedOn;

void collect(std::string_view lineText, long long lineNumber) {
    handedOn.push_back(Line{std::string(lineText), lineNumber});
}

std::string fileBytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || (data[0] & 0x80) == 0) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    const std::size_t unit = static_cast<std::size_t>(data[0] & 0x7f) + 1;
    std::string bytes;
    for (std::size_t i = 1; i + 1 < size && bytes.size() < largestFile; i += 2) {
        const std::size_t count = (static_cast<std::size_t>(data[i + 1]) + 1) * unit;
        bytes.append(std::min(count, largestFile - bytes.size()), static_cast<char>(data[i]));
    }
    return bytes;
}

// What the reader must hand on, written straight from its rules, one byte at a time.
struct Expected {
    std::vector<Line> lines;
    bool tooLong = false;
};

Expected model(const std::string& bytes) {
    Expected expected;
    std::string line;
    long long number = 1;
    auto scan = [&](std::string_view record) {
        for (char byte : record) {
            if (byte == '\r') {
                expected.lines.push_back(Line{line, number});
                ++number;
                line.clear();
            } else if (byte != '\n') {
                if (line.size() == static_cast<std::size_t>(LineReader::maxLineLength)) {
                    expected.tooLong = true;
                    return false;
                }
                line += byte;
            }
        }
        return true;
    };
    std::size_t offset = 0;
    for (;;) {
        std::string_view record =
            std::string_view(bytes).substr(offset, LineReader::recordLength);
        offset += record.size();
        if (record.size() == static_cast<std::size_t>(LineReader::recordLength)) {
            // A full record that begins with a zero byte ends the line in progress first.
            if (record[0] == '\0') {
                expected.lines.push_back(Line{line, number});
                ++number;
                line.clear();
            }
            if (!scan(record)) {
                return expected;
            }
            continue;
        }
        // The short record: Ctrl-Z ends the text.
        const std::size_t controlZ = record.find('\x1a');
        if (!scan(record.substr(0, controlZ))) {
            return expected;
        }
        break;
    }
    if (!line.empty()) {
        expected.lines.push_back(Line{line, number});
    }
    return expected;
}

std::string describe(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) {
        text += std::to_string(line.number) + ":" + std::to_string(line.text.size()) + " ";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::enter("line-reader");
    const std::string bytes = fileBytes(data, size);
    FuzzScratch::writeFile(fileName, bytes);

    handedOn.clear();
    bool raised = false;
    std::string message;
    try {
        LineReader::readFile(Files::readFile, fileName, collect);
    } catch (const RunError::Failure& failure) {
        raised = true;
        message = failure.message;
    }
    Files::closeAll();

    const Expected expected = model(bytes);
    if (raised != expected.tooLong) {
        FuzzScratch::fail(raised ? "run-time error on a readable file: " + message
                                 : "a line past the limit was accepted");
    }
    if (raised && message.find(fileName) == std::string::npos) {
        FuzzScratch::fail("the error does not name the file: " + message);
    }
    if (handedOn != expected.lines) {
        FuzzScratch::fail("lines differ from the model; got " + describe(handedOn) +
                          "expected " + describe(expected.lines));
    }
    if (FuzzScratch::readFile(fileName) != bytes) {
        FuzzScratch::fail("the reader changed the file");
    }
    return 0;
}
