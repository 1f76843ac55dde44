#include "replace/LineRewriter.h"

#include "flow/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/ReplacementText.h"
#include "text/LineMatcher.h"

#include <string>

namespace LineRewriter {

namespace {

// The blanks that begin the line; a tab ends the indentation.
std::string_view indentationOf(std::string_view lineText) {
    std::size_t count = 0;
    while (count < lineText.size() && lineText[count] == ' ') {
        ++count;
    }
    return lineText.substr(0, count);
}

// Writes each non-empty replacement line behind the matching line's indentation.
void writeTextReplacement(std::string_view lineText) {
    std::string_view indentation = indentationOf(lineText);
    std::string written;
    for (int k = 1; k <= searchJob.replacementLineCount && k <= ReplacementText::maxLines; ++k) {
        const std::string& line = ReplacementText::lines[static_cast<std::size_t>(k)];
        if (line.empty()) {
            continue;
        }
        written.assign(indentation);
        written += line;
        FileRewrite::writeLine(written);
    }
}

// Replaces the occurrence at matchPosition and every later one that begins after the text
// inserted before it. What follows an inserted copy of the replacement is always the line's
// own remaining text, so the search resumes in that remainder and never sees inserted text.
void writeTypedReplacement(std::string_view lineText, long long matchPosition) {
    const std::string& replacement = ReplacementText::lines[1];
    const std::size_t searchLength = searchJob.searchText.size();
    std::string written;
    written.reserve(lineText.size() + replacement.size());
    std::string_view rest = lineText;
    long long position = matchPosition;
    while (position >= 1 && static_cast<std::size_t>(position - 1) + searchLength <= rest.size()) {
        std::size_t start = static_cast<std::size_t>(position - 1);
        written.append(rest.substr(0, start));
        written += replacement;
        rest.remove_prefix(start + searchLength);
        position = LineMatcher::findFrom(rest, 1);
    }
    written.append(rest);
    FileRewrite::writeLine(written);
}

} // namespace

void passLine(std::string_view lineText) {
    if (searchJob.replacementLineCount == 0) {
        return;
    }
    if (LineMatcher::lineMatched) {
        rewriteLine(lineText, LineMatcher::matchPosition);
    } else {
        FileRewrite::writeLine(lineText);
    }
}

void rewriteLine(std::string_view lineText, long long matchPosition) {
    runFile.fileChanged = true;
    if (ReplacementText::fromFile) {
        writeTextReplacement(lineText);
    } else {
        writeTypedReplacement(lineText, matchPosition);
    }
}

} // namespace LineRewriter
