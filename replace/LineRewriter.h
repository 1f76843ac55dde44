// Decides what goes into the rewrite file for each line: a matching line rewritten by the
// typed replacement or replaced by the indented text, any other line unchanged; every line
// written keeps the end of the line it came from.
#pragma once

#include "text/LineReader.h"

namespace LineRewriter {

// Called after the matcher for every line of a run with a replacement, in file order.
void passLine(const LineReader::Line& line);

// Rewrites a matching line whose first occurrence starts at matchPosition, and writes it.
void rewriteLine(const LineReader::Line& line, long long matchPosition);

} // namespace LineRewriter
