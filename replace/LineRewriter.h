// Decides what goes into the rewrite file for each line: a matching line rewritten by the
// typed replacement or replaced by the indented text, any other line unchanged; every line
// written keeps the end of the line it came from.
#pragma once

#include "job/Line.h"
#include "job/SearchJob.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

class FileRewrite;

namespace LineRewriter {

// Where the rewritten lines go: the new text of the file being rewritten. The rewriter sees
// only this, never how or where the new text is kept.
class RewriteOutput {
  public:
    virtual ~RewriteOutput() = default;
    // Appends one line and its end (the end it had in the file, or the block's separator).
    virtual void writeLine(std::string_view lineText, std::string_view lineEnd) = 0;
};

// What the rewriter remembers of the file it is rewriting; one per file, started empty.
struct FileState {
    // The file's first line end; empty until a line with one has passed.
    std::string firstLineEnd;
    // Where the file's new text goes.
    FileRewrite* output = nullptr;
};

// The matches of one line as the run found them: the positions (from 1) of every
// occurrence of the search string in the line as read, left to right and without overlap;
// empty for a line that does not match. A text replacement needs only the first.
using Occurrences = std::span<const long long>;

// Called for every line of a run with a replacement, in file order, after the matcher.
// Returns true when the line was rewritten (the file is then changed).
bool passLine(const Replacement& replacement, std::size_t searchLength, FileState& file,
              const Line& line, Occurrences occurrences, RewriteOutput& output);

// Rewrites a matching line and writes it.
void rewriteLine(const Replacement& replacement, std::size_t searchLength, const FileState& file,
                 const Line& line, Occurrences occurrences, RewriteOutput& output);

} // namespace LineRewriter
