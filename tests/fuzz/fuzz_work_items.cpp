// The work-file item reader over arbitrary bytes: it always comes to the end, and every item
// keeps the rules the run relies on: no blank, tab or line feed in front, no blank at the
// end, no comma, no carriage return, and each is a piece of the file, taken in file order.
#include "FuzzScratch.h"

#include "platform/Files.h"
#include "platform/RunError.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const char* fileName = "TSTMP.TXT";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("work-items");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FuzzScratch::writeFile(fileName, bytes);

    try {
        Files::openInput(Files::workFile, fileName);
        std::size_t searchFrom = 0;
        std::size_t items = 0;
        while (!Files::atEnd(Files::workFile)) {
            // Each item consumes at least one byte, so there are never more items than bytes.
            if (++items > bytes.size()) {
                FuzzScratch::fail("more items than bytes: the reader does not advance");
            }
            const std::string item = Files::readItem(Files::workFile);
            if (!item.empty()) {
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
                const std::size_t at = bytes.find(item, searchFrom);
                if (at == std::string::npos) {
                    FuzzScratch::fail("item is not the next piece of the file: " + item);
                }
                searchFrom = at + item.size();
            }
        }
    } catch (const RunError::Failure& failure) {
        FuzzScratch::fail("run-time error on a readable work file: " + failure.message);
    }
    Files::closeAll();
    return 0;
}
