// A line goes back with its own end. The one thing remembered across lines is the file's
// first line end, which a replacement block needs where it replaces a last line that has
// none: its lines must still be separated, and the file must still end without one.
#include "replace/LineRewriter.h"

#include <string>
#include <vector>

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

// Writes each non-empty replacement line behind the matching line's indentation, each with
// the matching line's end. Where that line has none, the block's lines are separated by the
// file's first line end (CR LF in a file without any) and the last stays without one.
void writeTextReplacement(const Replacement& replacement, const FileState& file, const Line& line,
                          RewriteOutput& output) {
    std::string_view indentation = indentationOf(line.text);
    std::vector<const std::string*> blockLines;
    for (const std::string& blockLine : replacement.lines) {
        if (!blockLine.empty()) {
            blockLines.push_back(&blockLine);
        }
    }
    const std::string_view separator = !line.lineEnd.empty() ? line.lineEnd
                                       : !file.firstLineEnd.empty()
                                           ? std::string_view(file.firstLineEnd)
                                           : std::string_view("\r\n");
    std::string written;
    for (std::size_t k = 0; k < blockLines.size(); ++k) {
        written.assign(indentation);
        written += *blockLines[k];
        output.writeLine(written, k + 1 < blockLines.size() ? separator : line.lineEnd);
    }
}

// Replaces every occurrence by the typed replacement. The occurrences are those of the line
// as read, so text inserted before one is never searched again.
void writeTypedReplacement(const Replacement& replacement, std::size_t searchLength,
                           const Line& line, Occurrences occurrences, RewriteOutput& output) {
    const std::string_view typed = replacement.lines.empty()
                                       ? std::string_view()
                                       : std::string_view(replacement.lines.front());
    std::string written;
    written.reserve(line.text.size() + typed.size());
    std::size_t copied = 0;
    for (const long long position : occurrences) {
        const auto start = static_cast<std::size_t>(position - 1);
        if (start < copied || start + searchLength > line.text.size()) {
            break;
        }
        written.append(line.text.substr(copied, start - copied));
        written += typed;
        copied = start + searchLength;
    }
    written.append(line.text.substr(copied));
    output.writeLine(written, line.lineEnd);
}

} // namespace

bool passLine(const Replacement& replacement, std::size_t searchLength, FileState& file,
              const Line& line, Occurrences occurrences, RewriteOutput& output) {
    if (file.firstLineEnd.empty() && !line.lineEnd.empty()) {
        file.firstLineEnd.assign(line.lineEnd);
    }
    if (occurrences.empty()) {
        output.writeLine(line.text, line.lineEnd);
        return false;
    }
    rewriteLine(replacement, searchLength, file, line, occurrences, output);
    return true;
}

void rewriteLine(const Replacement& replacement, std::size_t searchLength, const FileState& file,
                 const Line& line, Occurrences occurrences, RewriteOutput& output) {
    if (replacement.fromFile) {
        writeTextReplacement(replacement, file, line, output);
    } else {
        writeTypedReplacement(replacement, searchLength, line, occurrences, output);
    }
}

} // namespace LineRewriter
