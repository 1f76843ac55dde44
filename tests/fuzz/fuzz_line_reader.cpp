// The line reader against a plain model of its rules: for any bytes, wherever the 1024-byte
// record boundaries fall, it hands on the same lines with the same numbers and line ends,
// the lines, their ends and the tail it hands back make up the file byte for byte, and a line too
// long ends the read with a run-time error after exactly the lines before it. The search's
// way of reading (only the lines where the matcher's finder sees the string) must hand on
// a subset of those lines, with their true numbers, that holds every line with a hit, and
// the matcher must find exactly the model's hits; with and without vector instructions.
//
// Input: a mode byte (bit 0: read as the search does, bit 1: no vector instructions, bit 2:
// without regard to case, bits 3 to 7: the search string's length less one), the search
// string, then the file's bytes. When the first of those has its high bit set, the rest is
// read as pairs (byte, count) and each byte is repeated (count + 1) * ((first & 0x7f) + 1)
// times, so that small inputs reach files of many records and lines past the length limit.
#include "FuzzScratch.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"
#include "text/ReportWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t largestFile = 200 * 1024;
constexpr const char* fileName = "FUZZ.TXT";

struct TextLine {
    std::string text;
    std::string lineEnd;
    long long number;
    bool operator==(const TextLine&) const = default;
};

std::vector<TextLine> handedOn;
std::vector<long long> hits;

LineMatcher::SearchString searched;

Next collect(const LineReader::Line& line) {
    handedOn.push_back(TextLine{std::string(line.text), std::string(line.lineEnd), line.number});
    return Next::proceed;
}

// The search's per-line action: the matcher's hand-off, noting every hit.
Next examine(const LineReader::Line& line) {
    collect(line);
    if (LineMatcher::examineLine(searched, line.text).found) {
        hits.push_back(line.number);
    }
    return Next::proceed;
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// True when the model's line holds the search string, as the matcher examines lines.
bool holds(const std::string& line, const std::string& search, bool folded) {
    if (line.size() + 2 < search.size()) {
        return false;
    }
    return folded ? upper(line).find(upper(search)) != std::string::npos
                  : line.find(search) != std::string::npos;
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
    std::vector<TextLine> lines;
    std::string tail;
    bool heldZeroByte = false;
    bool tooLong = false;
};

Expected model(const std::string& bytes) {
    Expected expected;
    expected.heldZeroByte = bytes.find('\0') != std::string::npos;
    const std::size_t record = static_cast<std::size_t>(LineReader::recordLength);
    // The text ends at a Ctrl-Z in the short record (the bytes after the last full one).
    const std::size_t shortStart = bytes.size() / record * record;
    std::size_t textEnd = bytes.find('\x1a', shortStart);
    if (textEnd == std::string::npos) {
        textEnd = bytes.size();
    } else {
        expected.tail = bytes.substr(textEnd);
    }
    std::string line;
    long long number = 1;
    auto endLine = [&](std::string lineEnd) {
        expected.lines.push_back(TextLine{line, std::move(lineEnd), number});
        ++number;
        line.clear();
    };
    for (std::size_t i = 0; i < textEnd; ++i) {
        const char byte = bytes[i];
        // A full record that begins with a zero byte ends the line in progress first.
        if (i % record == 0 && i + record <= bytes.size() && byte == '\0') {
            endLine("");
        }
        if (byte == '\r') {
            if (i + 1 < textEnd && bytes[i + 1] == '\n') {
                ++i;
                endLine("\r\n");
            } else {
                endLine("\r");
            }
        } else if (byte == '\n') {
            endLine("\n");
        } else {
            if (line.size() == static_cast<std::size_t>(LineReader::maxLineLength)) {
                expected.tooLong = true;
                return expected;
            }
            line += byte;
        }
    }
    if (!line.empty()) {
        endLine("");
    }
    return expected;
}

std::string describe(const std::vector<TextLine>& lines) {
    std::string text;
    for (const TextLine& line : lines) {
        text += std::to_string(line.number) + ":" + std::to_string(line.text.size()) + " ";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("line-reader");
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const bool searching = (mode & 1) != 0;
    const bool folded = (mode & 4) != 0;
    const bool vector = (mode & 2) == 0;
    const std::size_t searchLength = std::min<std::size_t>((mode >> 3) + 1, size - 1);
    std::string search(reinterpret_cast<const char*>(data) + 1, searchLength);
    // A search string never holds a line end: the field editor refuses control keys, and the
    // host's bytes of a typed character are never 10 or 13.
    for (char& c : search) {
        if (c == '\r' || c == '\n') {
            c = '_';
        }
    }
    const std::size_t skip = searching ? 1 + searchLength : 1;
    const std::string bytes = fileBytes(data + skip, size - skip);
    FuzzScratch::writeFile(fileName, bytes);

    handedOn.clear();
    hits.clear();
    bool raised = false;
    std::string message;
    LineReader::Summary summary;
    try {
        LineReader::Reader reader(Files::inputFile, vector);
        if (searching) {
            searched =
                LineMatcher::prepare(search, folded ? CaseRule::ignored : CaseRule::exact, vector);
            summary = reader.searchFile(fileName, examine, [](std::string_view bytes) {
                return LineMatcher::findCandidate(searched, bytes);
            });
        } else {
            summary = reader.readFile(fileName, collect);
        }
    } catch (const RunError::Failure& failure) {
        raised = true;
        message = RunError::message(failure);
    }

    const Expected expected = model(bytes);
    if (raised != expected.tooLong) {
        FuzzScratch::fail(raised ? "run-time error on a readable file: " + message
                                 : "a line past the limit was accepted");
    }
    if (raised && message.find(fileName) == std::string::npos) {
        FuzzScratch::fail("the error does not name the file: " + message);
    }
    if (!searching && handedOn != expected.lines) {
        FuzzScratch::fail("lines differ from the model; got " + describe(handedOn) + "expected " +
                          describe(expected.lines));
    }
    if (!raised &&
        (summary.tail != expected.tail || summary.heldZeroByte != expected.heldZeroByte)) {
        FuzzScratch::fail("the tail or the zero byte differs from the model");
    }
    if (!raised && !searching) {
        std::string rebuilt;
        for (const TextLine& line : handedOn) {
            rebuilt += line.text + line.lineEnd;
        }
        if (rebuilt + summary.tail != bytes) {
            FuzzScratch::fail("the lines, their ends and the tail are not the file");
        }
    }
    if (searching) {
        // Every line handed on is the model's line of that number, in order; every line
        // that holds the string is among them, and the matcher's hits are the model's.
        std::size_t at = 0;
        std::vector<long long> expectedHits;
        for (const TextLine& line : expected.lines) {
            const bool hit = holds(line.text, search, folded);
            if (hit) {
                expectedHits.push_back(line.number);
            }
            if (at < handedOn.size() && handedOn[at] == line) {
                ++at;
            } else if (hit) {
                FuzzScratch::fail("the search passed over line " + std::to_string(line.number) +
                                  ", which holds the string");
            }
        }
        if (at != handedOn.size()) {
            FuzzScratch::fail("the search handed on a line that is not the file's: " +
                              describe(std::vector<TextLine>(
                                  handedOn.begin() + static_cast<long>(at), handedOn.end())));
        }
        if (hits != expectedHits) {
            FuzzScratch::fail("the matcher's hits differ from the model's");
        }
    }
    if (FuzzScratch::readFile(fileName) != bytes) {
        FuzzScratch::fail("the reader changed the file");
    }
    return 0;
}
