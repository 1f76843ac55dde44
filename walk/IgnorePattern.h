// The patterns of one git ignore file (a .gitignore, info/exclude, core.excludesFile) and
// git's decision for one path against them, as gitignore(5) and git's own matcher have it:
// pure rules over bytes, no look at a file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace IgnorePattern {

// One line of an ignore file, parsed.
struct Pattern {
    std::string glob;           // without "!", the trailing "/" and, for a path, the leading "/"
    std::size_t literalPrefix;  // bytes before the first "*", "?", "[" or "\"
    bool negated = false;       // "!": a match keeps the path
    bool directoryOnly = false; // ended in "/": matches directories only
    bool nameOnly = false;      // held no "/": matches the last component at any depth
    bool endsWith = false;      // "*" and then a literal: a test of the name's end suffices
};

// The patterns of one file, with the directory it applies to.
struct PatternFile {
    std::string base; // the file's directory relative to the work tree: "" or "src/lib/"
    std::vector<Pattern> patterns;
};

// The patterns of text, a whole ignore file's bytes (a byte order mark, "\r\n" lines,
// comments, blank lines and unescaped trailing blanks as git reads them).
PatternFile parse(std::string_view text, std::string base);

enum class Decision { none, ignored, kept }; // none: no pattern matched the path

// The decision of the last pattern of file that matches path (relative to the work tree,
// no trailing "/"; below file.base, which the caller sees to).
Decision decide(const PatternFile& file, std::string_view path, bool isDirectory);

// True when text matches glob as git's wildmatch does for paths: "*" and "?" stop at "/",
// "**" as a whole component crosses directories, "[...]" classes, "\" escapes.
bool globMatches(std::string_view glob, std::string_view text);

} // namespace IgnorePattern
