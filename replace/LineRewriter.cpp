// A line goes back with its own end. The one thing remembered across lines is the file's
// first line end, which a replacement block needs where it replaces a last line that has
// none: its lines must still be separated, and the file must still end without one.
#include "replace/LineRewriter.h"

#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "text/LineMatcher.h"

#include <algorithm>
#include <string>
#include <vector>

namespace LineRewriter {

namespace {

// The first line end of the file being rewritten; empty until a line with one has passed.
std::string firstLineEnd;

// The blanks that begin the line; a tab ends the indentation.
std::string_view indentationOf(std::string_view lineText) {
    std::size_t count = 0;
    while (count < lineText.size() && lineText[count] == ' ') {
        ++count;
    }
    return lineText.substr(0, count);
}

// Writes each non-empty replacement line behind the matching line's indentation, each with
// the matching line's end. Where that line has none, the block's lines are separated by the
// file's first line end (CR LF in a file without any) and the last stays without one.
void writeTextReplacement(const LineReader::Line& line) {
    std::string_view indentation = indentationOf(line.text);
    std::vector<const std::string*> blockLines;
    const std::vector<std::string>& replacementLines = searchJob.replacement.lines;
    const std::size_t counted =
        std::min(replacementLines.size(), static_cast<std::size_t>(searchJob.replacementLineCount));
    for (std::size_t k = 0; k < counted; ++k) {
        const std::string& blockLine = replacementLines[k];
        if (!blockLine.empty()) {
            blockLines.push_back(&blockLine);
        }
    }
    const std::string_view separator = !line.lineEnd.empty()   ? line.lineEnd
                                       : !firstLineEnd.empty() ? std::string_view(firstLineEnd)
                                                               : std::string_view("\r\n");
    std::string written;
    for (std::size_t k = 0; k < blockLines.size(); ++k) {
        written.assign(indentation);
        written += *blockLines[k];
        FileRewrite::writeLine(written, k + 1 < blockLines.size() ? separator : line.lineEnd);
    }
}

// Replaces the occurrence at matchPosition and every later one that begins after the text
// inserted before it. What follows an inserted copy of the replacement is always the line's
// own remaining text, so the search resumes in that remainder and never sees inserted text.
void writeTypedReplacement(const LineReader::Line& line, long long matchPosition) {
    const std::string& replacement = searchJob.replacement.lines.at(0);
    const std::size_t searchLength = searchJob.searchText.size();
    std::string written;
    written.reserve(line.text.size() + replacement.size());
    std::string_view rest = line.text;
    long long position = matchPosition;
    while (position >= 1 && static_cast<std::size_t>(position - 1) + searchLength <= rest.size()) {
        std::size_t start = static_cast<std::size_t>(position - 1);
        written.append(rest.substr(0, start));
        written += replacement;
        rest.remove_prefix(start + searchLength);
        position = LineMatcher::findFrom(rest, 1);
    }
    written.append(rest);
    FileRewrite::writeLine(written, line.lineEnd);
}

} // namespace

void passLine(const LineReader::Line& line) {
    if (searchJob.replacementLineCount == 0) {
        return;
    }
    // Line 1 starts every file.
    if (line.number == 1) {
        firstLineEnd.clear();
    }
    if (firstLineEnd.empty() && !line.lineEnd.empty()) {
        firstLineEnd.assign(line.lineEnd);
    }
    if (LineMatcher::lineMatched) {
        rewriteLine(line, LineMatcher::matchPosition);
    } else {
        FileRewrite::writeLine(line.text, line.lineEnd);
    }
}

void rewriteLine(const LineReader::Line& line, long long matchPosition) {
    runFile.fileChanged = true;
    if (searchJob.replacement.fromFile) {
        writeTextReplacement(line);
    } else {
        writeTypedReplacement(line, matchPosition);
    }
}

} // namespace LineRewriter
