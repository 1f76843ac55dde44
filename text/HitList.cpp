// The hit line is one string that lives for the whole run; a file's first hit overwrites
// whatever the last file left in it.
#include "text/HitList.h"

#include "text/ReportWriter.h"

#include <charconv>

namespace HitList {

namespace {

std::string line;
bool hadHits = false;

} // namespace

void startFile() {
    hadHits = false;
}

void addHit(std::string_view fileName, long long lineNumber) {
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
        ReportWriter::writeLine(line);
        line.assign(static_cast<std::size_t>(nameColumnWidth), ' ');
    }
}

void flushFile() {
    if (hadHits) {
        ReportWriter::writeLine(line);
    }
    hadHits = false;
}

const std::string& hitLine() {
    return line;
}

bool fileHadHits() {
    return hadHits;
}

void reset() {
    line.clear();
    hadHits = false;
}

} // namespace HitList
