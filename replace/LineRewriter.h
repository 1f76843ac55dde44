// Decides what goes into the rewrite file for each line: a matching line rewritten by the
// typed replacement or replaced by the indented text, any other line unchanged.
#pragma once

#include <string_view>

namespace LineRewriter {

// Called after the matcher for every line of a run with a replacement.
void passLine(std::string_view lineText);

// Rewrites a matching line whose first occurrence starts at matchPosition, and writes it.
void rewriteLine(std::string_view lineText, long long matchPosition);

} // namespace LineRewriter
