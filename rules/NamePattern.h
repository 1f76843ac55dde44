// The wildcard of a file specification matched against host names: pure rules, no look at a
// file system. Letters compare without regard to case as the locale folds them, "?" is one
// character (a UTF-8 sequence, or one byte that is not valid UTF-8), "*" any run of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace NamePattern {

// A pattern made from the last component of a file specification.
struct Pattern {
    std::u32string folded;    // the pattern's characters, folded
    bool withoutDot = false;  // "NAME": also NAME followed by a dot and anything
    bool noExtension = false; // "NAME.": only names without a dot
    bool wildcard = false;    // holds "*" or "?"
    // Typed as ".OLD" or ".BAK" after the last dot without a wildcard: may reach those names.
    bool ownExtensionTyped = false;
};

// The pattern of a last component ("*.c", "MAIN", "*.", "main.OLD").
Pattern patternOf(std::string_view text);

// True when the host name (one name of a directory, never "." or "..") is wanted: the rules
// of the pattern, no name beginning with "." for a wildcard, and no name ending in .OLD or
// .BAK unless the pattern typed that extension.
bool matches(const Pattern& pattern, std::string_view hostName);

// True when the two names are one without regard to case (as the patterns fold them).
bool sameFolded(std::string_view a, std::string_view b);

// True when text holds "*" or "?".
bool hasWildcard(std::string_view text);

} // namespace NamePattern
