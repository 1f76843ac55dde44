/*
 * Turns the text of an ignore file into patterns and decides one path against them. parse cuts the
 * text into lines, patternOf turns each kept line into a glob with flags, and decide tries the
 * patterns from last to first. A pattern without a slash goes to nameMatches with the last path
 * component, any other to pathMatches with the path below the file's base; both skip the glob
 * matcher where a plain comparison settles it. The matcher is matchFrom and matchStar calling each
 * other, with abort results passed outwards to end hopeless backtracking. Nothing is kept between
 * calls but the PatternFile.
 */
#include "walk/IgnorePattern.h"

#include <cctype>
#include <optional>

namespace IgnorePattern {
namespace {

// The outcomes of one step of the glob match. The two aborts cut the search short: no later
// start of a "*" can match either (all), or only a "**" further out can (toStarStar).
enum class Step { match, noMatch, abortAll, abortToStarStar };

// A "]" is not counted, as it has a meaning only after a "[", where matchBracket reads it.
bool isGlobSpecial(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

std::size_t literalLength(std::string_view glob) {
    std::size_t length = 0;
    while (length < glob.size() && !isGlobSpecial(glob[length])) {
        ++length;
    }
    return length;
}

// Whether the character class named between "[:" and ":]" holds c; nullopt for a name that
// is no class, which makes the whole pattern match nothing.
std::optional<bool> classHolds(std::string_view name, unsigned char c) {
    struct Class {
        std::string_view name;
        int (*holds)(int);
    };
    const Class classes[] = {
        {"alnum", ::isalnum}, {"alpha", ::isalpha}, {"blank", ::isblank}, {"cntrl", ::iscntrl},
        {"digit", ::isdigit}, {"graph", ::isgraph}, {"lower", ::islower}, {"print", ::isprint},
        {"punct", ::ispunct}, {"space", ::isspace}, {"upper", ::isupper}, {"xdigit", ::isxdigit},
    };
    for (const Class& known : classes) {
        if (known.name == name) {
            // The <cctype> functions need a value in the range of unsigned char, which the type of
            // c ensures for bytes above 127.
            return known.holds(c) != 0;
        }
    }
    return std::nullopt;
}

// abort fails the whole glob; literal sends the caller on with "[" as a plain member; holds and
// lacks answer for a well-formed class.
enum class Member { abort, literal, holds, lacks };

// The class "[:name:]" whose "[" is at glob[p]: whether it holds c, with p left on its last
// "]"; literal (p unchanged) when no ":]" closes it, and the "[" is a member like any other.
Member classMember(std::string_view glob, std::size_t& p, unsigned char c) {
    auto at = [&](std::size_t i) -> unsigned char {
        return i < glob.size() ? static_cast<unsigned char>(glob[i]) : 0;
    };
    const std::size_t start = p + 2;
    std::size_t end = start;
    while (at(end) != 0 && at(end) != ']') {
        ++end;
    }
    if (at(end) == 0) {
        return Member::abort;
    }
    // For "[:alpha:]" end stops on the "]" and the byte before it is ":", so the name is "alpha".
    // In "[:]" end equals start, and in "[:alpha]" the ":" is absent: both are literal.
    if (end == start || at(end - 1) != ':') {
        return Member::literal;
    }
    const std::optional<bool> holds = classHolds(glob.substr(start, end - 1 - start), c);
    if (!holds) {
        return Member::abort;
    }
    p = end;
    return *holds ? Member::holds : Member::lacks;
}

// Matches the bracket expression at glob[p] ("[") against c; p is left on its "]".
Step matchBracket(std::string_view glob, std::size_t& p, unsigned char c) {
    auto at = [&](std::size_t i) -> unsigned char {
        return i < glob.size() ? static_cast<unsigned char>(glob[i]) : 0;
    };
    unsigned char pc = at(++p);
    if (pc == '^') {
        pc = '!';
    }
    const bool negated = pc == '!';
    if (negated) {
        pc = at(++p);
    }
    unsigned char previous = 0;
    bool matched = false;
    // The body runs before the test for "]", so a "]" that comes first is a member: "[]a]" matches
    // "]" or "a".
    do {
        if (pc == 0) {
            return Step::abortAll;
        }
        if (pc == '\\') {
            pc = at(++p);
            if (pc == 0) {
                return Step::abortAll;
            }
            matched = matched || c == pc;
        } else if (pc == '-' && previous != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
            // In "[a-c]" previous is "a" and pc becomes "c", so "b" matches. A "-" that comes
            // first, last or just after a range or class fails the test above and is an ordinary
            // member.
            pc = at(++p);
            if (pc == '\\') {
                pc = at(++p);
                if (pc == 0) {
                    return Step::abortAll;
                }
            }
            matched = matched || (c <= pc && c >= previous);
            pc = 0; // a range is no start of the next one
        } else if (pc == '[' && at(p + 1) == ':') {
            const Member member = classMember(glob, p, c);
            if (member == Member::abort) {
                return Step::abortAll;
            }
            if (member == Member::literal) {
                matched = matched || c == '[';
                previous = pc;
                pc = at(++p);
                // This jumps to the loop's test with pc already moved on; falling through to the
                // lines below would skip a byte. "[[:]" thus holds "[" and ":".
                continue;
            }
            matched = matched || member == Member::holds;
            pc = 0;
        } else {
            matched = matched || c == pc;
        }
        previous = pc;
        pc = at(++p);
    } while (pc != ']');
    // A "/" is refused even by a negated set, so "[!a]" cannot step over a directory boundary.
    return (matched == negated || c == '/') ? Step::noMatch : Step::match;
}

Step matchFrom(std::string_view glob, std::size_t p, std::string_view text, std::size_t t);

// The "*" or "**" at glob[p] against text[t...].
Step matchStar(std::string_view glob, std::size_t p, std::string_view text, std::size_t t) {
    bool crossesSlash = false;
    if (p + 1 < glob.size() && glob[p + 1] == '*') {
        const std::size_t first = p;
        while (p < glob.size() && glob[p] == '*') {
            ++p;
        }
        // "**" crosses directories only as a whole component, with the glob's end or a slash on
        // each side. In "a**b" it acts as a single "*", and a longer run of stars acts as "**".
        const bool wholeStart = first == 0 || glob[first - 1] == '/';
        const bool wholeEnd = p == glob.size() || glob[p] == '/' ||
                              (glob[p] == '\\' && p + 1 < glob.size() && glob[p + 1] == '/');
        if (wholeStart && wholeEnd) {
            // "**/" may stand for no directory at all.
            if (p < glob.size() && glob[p] == '/' &&
                matchFrom(glob, p + 1, text, t) == Step::match) {
                return Step::match;
            }
            crossesSlash = true;
        }
    } else {
        ++p;
    }
    if (p == glob.size()) {
        return (crossesSlash || text.find('/', t) == std::string_view::npos) ? Step::match
                                                                             : Step::noMatch;
    }
    if (!crossesSlash && glob[p] == '/') {
        // One "*" and a "/": the rest of this component, then the slash.
        const std::size_t slash = text.find('/', t);
        if (slash == std::string_view::npos) {
            return Step::noMatch;
        }
        return matchFrom(glob, p + 1, text, slash + 1);
    }
    while (t < text.size()) {
        if (!isGlobSpecial(glob[p])) {
            // A literal after the star: skip to where it occurs.
            while (t < text.size() && (crossesSlash || text[t] != '/') && text[t] != glob[p]) {
                ++t;
            }
            if (t == text.size() || text[t] != glob[p]) {
                return Step::noMatch;
            }
        }
        const Step rest = matchFrom(glob, p, text, t);
        // A match or abortAll ends the search at once. abortToStarStar is passed out by a single
        // "*", but a "**" takes it as a plain failure and tries the next start.
        if (rest != Step::noMatch) {
            if (!crossesSlash || rest != Step::abortToStarStar) {
                return rest;
            }
        } else if (!crossesSlash && text[t] == '/') {
            // A single "*" may not take in this slash, so only a "**" further out can still help.
            return Step::abortToStarStar;
        }
        ++t;
    }
    // The text ran out with glob left over, and a star that takes more leaves even less text, so
    // retrying is pointless.
    return Step::abortAll;
}

Step matchFrom(std::string_view glob, std::size_t p, std::string_view text, std::size_t t) {
    for (; p < glob.size(); ++p, ++t) {
        char pc = glob[p];
        // Only a star can match the empty rest of the text. This test also keeps the reads of
        // text[t] below within bounds.
        if (t == text.size() && pc != '*') {
            return Step::abortAll;
        }
        switch (pc) {
        case '*':
            return matchStar(glob, p, text, t);
        case '?':
            if (text[t] == '/') {
                return Step::noMatch;
            }
            break;
        case '[': {
            // p comes back on the closing "]", so the loop's own step moves past the whole
            // bracket.
            const Step step = matchBracket(glob, p, static_cast<unsigned char>(text[t]));
            if (step != Step::match) {
                return step;
            }
            break;
        }
        case '\\':
            if (++p == glob.size()) {
                return Step::noMatch; // a trailing backslash matches nothing
            }
            // The escaped byte is compared as it stands: "\*" takes two bytes of glob and matches
            // one "*" in the text.
            pc = glob[p];
            [[fallthrough]];
        default:
            if (text[t] != pc) {
                return Step::noMatch;
            }
        }
    }
    return t == text.size() ? Step::match : Step::noMatch;
}

// The line with its unescaped trailing blanks removed, as git trims them.
std::string_view trimmed(std::string_view line) {
    std::size_t firstBlank = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (firstBlank == std::string_view::npos) {
                firstBlank = i;
            }
            continue;
        }
        // Skipping the escaped byte keeps a blank behind a "\" from counting as trailing: of "a\"
        // and two blanks, the first blank stays and the second goes.
        if (line[i] == '\\' && ++i == line.size()) {
            return line;
        }
        firstBlank = std::string_view::npos;
    }
    return line.substr(0, firstBlank);
}

// The order matters: the trailing "/" goes before the search for a slash and the leading one after
// it. So "build/" is a name at any depth, while "!/build/" becomes the negated, directory-only
// path "build", tied to the base.
Pattern patternOf(std::string_view line) {
    Pattern pattern{};
    if (!line.empty() && line.front() == '!') {
        pattern.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        pattern.directoryOnly = true;
        line.remove_suffix(1);
    }
    pattern.nameOnly = line.find('/') == std::string_view::npos;
    if (!pattern.nameOnly && line.front() == '/') {
        line.remove_prefix(1);
    }
    pattern.glob = std::string(line);
    pattern.literalPrefix = literalLength(line);
    // "*.o" qualifies and "*" alone does too, with an empty ending that fits every name. "**" does
    // not, as its second star is no literal.
    pattern.endsWith =
        !line.empty() && line.front() == '*' && literalLength(line.substr(1)) == line.size() - 1;
    return pattern;
}

// The name holds no "/", so a leading star has nothing to stop it and comparing the end gives the
// matcher's answer.
bool nameMatches(const Pattern& pattern, std::string_view name) {
    if (pattern.literalPrefix == pattern.glob.size()) {
        return name == pattern.glob;
    }
    if (pattern.endsWith) {
        return name.ends_with(std::string_view(pattern.glob).substr(1));
    }
    return globMatches(pattern.glob, name);
}

// As git matches a pattern with a "/": the literal prefix compared first, the rest of the
// pattern then matched against the rest of the path on its own.
bool pathMatches(const Pattern& pattern, std::string_view below) {
    std::string_view glob = pattern.glob;
    const std::size_t prefix = pattern.literalPrefix;
    if (prefix > 0) {
        if (prefix > below.size() || below.substr(0, prefix) != glob.substr(0, prefix)) {
            return false;
        }
        glob.remove_prefix(prefix);
        below.remove_prefix(prefix);
        if (glob.empty()) {
            return below.empty();
        }
    }
    return globMatches(glob, below);
}

} // namespace

bool globMatches(std::string_view glob, std::string_view text) {
    return matchFrom(glob, 0, text, 0) == Step::match;
}

// Patterns keep the order of their lines, on which decide relies. A last line without a newline is
// read like the others.
PatternFile parse(std::string_view text, std::string base) {
    PatternFile file{std::move(base), {}};
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The "\r" has to go before trimmed runs, or blanks in front of it would not count as
        // trailing.
        if (line.back() == '\r') {
            line.remove_suffix(1);
        }
        file.patterns.push_back(patternOf(trimmed(line)));
    }
    return file;
}

// With base "src/" and path "src/a/x.o", name is "x.o" and below is "a/x.o". The base needs its
// final "/", or "src" would also take in "src2/x.o".
Decision decide(const PatternFile& file, std::string_view path, bool isDirectory) {
    if (!path.starts_with(file.base)) {
        return Decision::none;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view below = std::string_view(path).substr(file.base.size());
    // Going backwards lets the later line win: after "*.log" and "!keep.log", the path "keep.log"
    // is kept, which is a decision and differs from none.
    for (auto pattern = file.patterns.rbegin(); pattern != file.patterns.rend(); ++pattern) {
        if (pattern->directoryOnly && !isDirectory) {
            continue;
        }
        if (pattern->nameOnly ? nameMatches(*pattern, name) : pathMatches(*pattern, below)) {
            return pattern->negated ? Decision::kept : Decision::ignored;
        }
    }
    return Decision::none;
}

} // namespace IgnorePattern
