/*
 * Splits a typed file specification at its first "**" component and tests directories against what
 * follows it. treeOf yields the directory to start from, the components required below it and the
 * name pattern; reaches then tells whether a directory's path below the start ends in those
 * components, and shownName builds the path to display. Both slashes separate components in typed
 * text.
 */
#include "walk/TreeSpec.h"

#include "rules/NamePattern.h"

namespace TreeSpec {
namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Empty components are dropped, so "a//b/" gives "a" and "b". The views point into path, which
// must outlive them.
std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (i > start) {
                components.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return components;
}

// The typed components (a "**" stands for any number of directories) against the
// subdirectories, from their firsts on.
bool componentsMatch(const std::vector<std::string>& typed, std::size_t t,
                     const std::vector<std::string_view>& found, std::size_t f) {
    if (t == typed.size()) {
        return f == found.size();
    }
    if (typed[t] == "**") {
        // The bound is inclusive so that "**" can take every remaining directory, as it must when
        // it is the last typed component.
        for (std::size_t skipped = f; skipped <= found.size(); ++skipped) {
            if (componentsMatch(typed, t + 1, found, skipped)) {
                return true;
            }
        }
        return false;
    }
    return f < found.size() && NamePattern::sameFolded(typed[t], found[f]) &&
           componentsMatch(typed, t + 1, found, f + 1);
}

} // namespace

std::optional<Tree> treeOf(std::string_view fileSpec) {
    std::size_t lastSeparator = fileSpec.find_last_of("/\\");
    std::string_view directoryPart;
    std::string_view pattern = fileSpec;
    if (lastSeparator != std::string_view::npos) {
        directoryPart = fileSpec.substr(0, lastSeparator + 1);
        pattern = fileSpec.substr(lastSeparator + 1);
    }
    std::string walked(directoryPart);
    if (pattern == "**") {
        walked += "**/"; // a final "**" is the directory "**" and every name in it
        pattern = "*";
    }
    // The first component that is "**", found in the typed text so the part before it
    // stays as typed.
    std::size_t start = 0;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        if (!isSeparator(walked[i])) {
            continue;
        }
        if (std::string_view(walked).substr(start, i - start) == "**") {
            Tree tree;
            tree.directory = walked.substr(0, start);
            for (std::string_view component : componentsOf(std::string_view(walked).substr(i))) {
                tree.within.emplace_back(component);
            }
            tree.pattern = std::string(pattern);
            // This looks at fileSpec, not walked, which may have gained a "/" the user never
            // typed.
            tree.separator = fileSpec.find('\\') != std::string_view::npos ? '\\' : '/';
            return tree;
        }
        start = i + 1;
    }
    return std::nullopt;
}

// The "**" put in front lets any number of directories come first: with "lib" in within, "x/lib/"
// is reached but "lib/x/" is not.
bool reaches(const Tree& tree, std::string_view below) {
    if (tree.within.empty()) {
        return true;
    }
    std::vector<std::string> typed{"**"};
    typed.insert(typed.end(), tree.within.begin(), tree.within.end());
    return componentsMatch(typed, 0, componentsOf(below), 0);
}

// Only below has its slashes replaced; directory stays as typed. No separator is added before
// name, so a non-empty below has to end in "/".
std::string shownName(std::string_view directory, std::string_view below, std::string_view name,
                      char separator) {
    std::string shown(directory);
    for (char c : below) {
        shown += c == '/' ? separator : c;
    }
    shown += name;
    return shown;
}

} // namespace TreeSpec
