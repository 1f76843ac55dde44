/*
 * Compares wildcard patterns with host names as folded characters rather than bytes. patternOf
 * folds the text once and turns its dots and extension into flags; matches folds the name the same
 * way, drops the names the flags exclude, then runs wildMatch under the rule that applies. Both
 * sides must go through foldedCharacters, because wildMatch tests plain equality. Folding above
 * ASCII follows the C locale in force, so a Pattern and the names it meets need the same locale.
 */
#include "rules/NamePattern.h"

#include <cwctype>

namespace NamePattern {
namespace {

constexpr char32_t star = U'*';
constexpr char32_t question = U'?';
constexpr char32_t dot = U'.';

// The length of the valid UTF-8 sequence at the start of bytes, or 0.
std::size_t sequenceLength(std::string_view bytes, char32_t& codePoint) {
    // Reads the first byte unchecked, so bytes must not be empty. codePoint is written only on
    // success.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The least value for each length rejects overlong forms: C0 AF would decode to 0x2F, below
    // 0x80. Surrogates and values past 0x10FFFF are refused too.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

// A byte that is no part of valid UTF-8 stands for itself, apart from every character.
constexpr char32_t strayByteBase = 0x110000;

char32_t folded(char32_t character) {
    // Stray bytes lie above the last code point, so they must not reach towlower.
    if (character >= strayByteBase) {
        return character;
    }
    if (character < 0x80) {
        return character >= U'A' && character <= U'Z' ? character + (U'a' - U'A') : character;
    }
    return static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(character)));
}

// The characters of bytes, folded.
std::u32string foldedCharacters(std::string_view bytes) {
    std::u32string result;
    result.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t character = 0;
        std::size_t length = sequenceLength(bytes, character);
        if (length == 0) {
            // Byte E9 alone becomes 0x1100E9, which equals only the same stray byte. Consuming one
            // byte keeps the loop moving and lets decoding resume at the next.
            character = strayByteBase + static_cast<unsigned char>(bytes[0]);
            length = 1;
        }
        result.push_back(folded(character));
        bytes.remove_prefix(length);
    }
    return result;
}

// The whole name against the whole pattern: "*" any run, "?" one character.
bool wildMatch(std::u32string_view pattern, std::u32string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::u32string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == question || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == star) {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::u32string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes after
            // it. "*ab" on "aab" fails at the second "a", restarts with n = 1 and succeeds.
            // Earlier stars need no retry.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run.
    while (p < pattern.size() && pattern[p] == star) {
        ++p;
    }
    return p == pattern.size();
}

// True when the folded name ends in the extension (".old", ".bak").
bool endsWith(std::u32string_view name, std::u32string_view extension) {
    return name.size() > extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
}

} // namespace

bool sameFolded(std::string_view a, std::string_view b) {
    return a == b || foldedCharacters(a) == foldedCharacters(b);
}

bool hasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

Pattern patternOf(std::string_view text) {
    Pattern pattern;
    pattern.wildcard = hasWildcard(text);
    const std::size_t lastDot = text.rfind('.');
    if (lastDot == std::string_view::npos) {
        pattern.withoutDot = true;
    } else if (lastDot + 1 == text.size() && lastDot > 0) {
        // "main." is kept as "main" with the flag set; a lone "." fails the lastDot test and stays
        // literal.
        pattern.noExtension = true;
        text.remove_suffix(1);
    } else {
        const std::u32string extension = foldedCharacters(text.substr(lastDot));
        pattern.ownExtensionTyped = extension == U".old" || extension == U".bak";
    }
    pattern.folded = foldedCharacters(text);
    return pattern;
}

bool matches(const Pattern& pattern, std::string_view hostName) {
    if (hostName.empty() || (pattern.wildcard && hostName[0] == '.')) {
        return false;
    }
    const std::u32string name = foldedCharacters(hostName);
    // Tested before any matching, so even "*.*" does not reach "a.bak". A name that is just ".bak"
    // is not caught, as endsWith needs something before the extension.
    if (!pattern.ownExtensionTyped && (endsWith(name, U".old") || endsWith(name, U".bak"))) {
        return false;
    }
    const std::u32string_view wanted = pattern.folded;
    if (pattern.noExtension) {
        return name.find(dot) == std::u32string::npos && wildMatch(wanted, name);
    }
    if (wildMatch(wanted, name)) {
        return true;
    }
    if (pattern.withoutDot) {
        // NAME reaches NAME.anything: the pattern, a dot, then any run.
        const std::size_t firstDot = name.find(dot);
        // Each dot is tried because a star may span earlier ones: "*z" reaches "a.z.c" at the
        // second dot, through "a.z".
        for (std::size_t at = firstDot; at != std::u32string::npos; at = name.find(dot, at + 1)) {
            if (wildMatch(wanted, std::u32string_view(name).substr(0, at))) {
                return true;
            }
        }
        return false;
    }
    // A pattern ending in ".*" also reaches the names without that dot ("*.*" every name,
    // "main.*" main itself), as the pattern without a dot does.
    if (wanted.size() >= 2 && wanted.substr(wanted.size() - 2) == U".*") {
        return wildMatch(wanted.substr(0, wanted.size() - 2), name);
    }
    return false;
}

} // namespace NamePattern
