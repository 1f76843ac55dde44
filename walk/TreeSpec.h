// A file specification that walks a tree: "**" as a whole component of its directory part
// stands for zero or more directories ("src/**/*.h", "**\*.BAS", "src/**"). Pure rules over
// the typed text, and the name a file found below is shown by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TreeSpec {

struct Tree {
    std::string directory; // the directory part before the first "**", as typed: "", "src/"
    // The directory components typed after the first "**" ("**" among them): the
    // subdirectories of a file must match "**" followed by these.
    std::vector<std::string> within;
    std::string pattern;  // the last component; "*" for a final "**"
    char separator = '/'; // '\' when the file specification holds one, else '/'
};

// The tree a file specification walks; nullopt when no directory component is "**" (then it
// reads its one directory; "**" inside a component is two "*").
std::optional<Tree> treeOf(std::string_view fileSpec);

// True when a file in the subdirectories below (as the walk gives them: "" or "a/b/") is
// one the tree's directory part reaches; components compare without regard to case.
bool reaches(const Tree& tree, std::string_view below);

// The name a file found in the subdirectories below the shown directory part is shown by:
// the part, the subdirectories joined with separator, and the name.
std::string shownName(std::string_view directory, std::string_view below, std::string_view name,
                      char separator);

} // namespace TreeSpec
