// The work-file item reader over arbitrary bytes, against a plain model of its rules: blanks,
// tabs and line feeds before an item are skipped; the item ends at a comma (consumed), at a
// carriage return (a line feed right after it consumed too) or at the end of the file;
// trailing blanks are removed. The reader must come to the end and give exactly the
// model's items, so every item keeps the rules the run relies on: no blank, tab or line
// feed in front, no blank at the end, no comma, no carriage return.
//
// Input: the file's bytes. When the first byte has its high bit set, the rest is read as
// pairs (byte, count) and each byte is repeated (count + 1) * ((first & 0x7f) + 1) times, so
// that items and line ends fall across the reader's buffer boundaries.
#include "FuzzScratch.h"

#include "platform/Files.h"
#include "platform/RunError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const char* fileName = "TSTMP.TXT";
constexpr std::size_t largestFile = 300 * 1024;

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

// The items as the rules give them, until the file is at its end.
std::vector<std::string> model(const std::string& bytes) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < bytes.size()) {
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n')) {
            ++at;
        }
        std::string item;
        while (at < bytes.size()) {
            const char c = bytes[at++];
            if (c == ',') {
                break;
            }
            if (c == '\r') {
                if (at < bytes.size() && bytes[at] == '\n') {
                    ++at;
                }
                break;
            }
            item += c;
        }
        while (!item.empty() && item.back() == ' ') {
            item.pop_back();
        }
        items.push_back(item);
    }
    return items;
}

void checkRules(const std::string& item) {
    if (item.empty()) {
        return;
    }
    const char first = item.front();
    if (first == ' ' || first == '\t' || first == '\n') {
        FuzzScratch::fail("item starts with a blank, tab or line feed: " + item);
    }
    if (item.back() == ' ') {
        FuzzScratch::fail("item ends with a blank: " + item);
    }
    if (item.find_first_of(",\r") != std::string::npos) {
        FuzzScratch::fail("item holds a comma or carriage return: " + item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("work-items");
    const std::string bytes = fileBytes(data, size);
    FuzzScratch::writeFile(fileName, bytes);

    std::vector<std::string> items;
    try {
        Files::openInput(Files::workFile, fileName);
        while (!Files::atEnd(Files::workFile)) {
            // Each item consumes at least one byte, so there are never more items than bytes.
            if (items.size() >= bytes.size()) {
                FuzzScratch::fail("more items than bytes: the reader does not advance");
            }
            items.push_back(Files::readItem(Files::workFile));
            checkRules(items.back());
        }
    } catch (const RunError::Failure& failure) {
        FuzzScratch::fail("run-time error on a readable work file: " + RunError::message(failure));
    }
    Files::closeAll();
    const std::vector<std::string> expected = model(bytes);
    if (items != expected) {
        std::size_t first = 0;
        while (first < std::min(items.size(), expected.size()) && items[first] == expected[first]) {
            ++first;
        }
        FuzzScratch::fail("items differ from the model from item " + std::to_string(first + 1) +
                          " on: got " + std::to_string(items.size()) + " items, expected " +
                          std::to_string(expected.size()));
    }
    return 0;
}
