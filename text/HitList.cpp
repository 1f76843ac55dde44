// A file's first hit overwrites whatever the last file left in the hit line.
#include "text/HitList.h"

#include <charconv>
#include <utility>

void HitList::startFile() {
    hadHits = false;
}

std::optional<std::string> HitList::addHit(std::string_view fileName, long long lineNumber) {
    if (!hadHits) {
        hadHits = true;
        line.assign(fileName);
        if (line.size() < static_cast<std::size_t>(nameColumnWidth)) {
            line.append(static_cast<std::size_t>(nameColumnWidth) - line.size(), ' ');
        }
    }
    // The number's digits behind one blank, padded in front to the field width.
    char digits[24];
    const auto converted = std::to_chars(digits, digits + sizeof digits, lineNumber);
    const auto digitCount = static_cast<std::size_t>(converted.ptr - digits);
    if (digitCount + 1 < static_cast<std::size_t>(numberFieldWidth)) {
        line.append(static_cast<std::size_t>(numberFieldWidth) - digitCount - 1, ' ');
    }
    line += ' ';
    line.append(digits, digitCount);
    if (line.size() > static_cast<std::size_t>(wrapThreshold)) {
        return std::exchange(line, std::string(static_cast<std::size_t>(nameColumnWidth), ' '));
    }
    return std::nullopt;
}

std::optional<std::string> HitList::flushFile() {
    if (!hadHits) {
        return std::nullopt;
    }
    hadHits = false;
    return line;
}
