// Git's ignore rules for a walk below one directory: the work tree the directory lies in
// (found and opened through libgit2, which also reads core.excludesFile from git's
// configuration), the patterns of info/exclude and that file, and a stack of the .gitignore
// patterns of the directories on the walk's path, which decides for one path as
// `git check-ignore --no-index` does for a path whose directories are not ignored.
#pragma once

#include "walk/IgnorePattern.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace GitIgnore {

// A .git that exists but cannot be read, or that git refuses (another user's repository):
// the run ends on it rather than walk without its rules.
struct Refusal {
    std::string gitPath; // the host path of the .git, or of the ignore file that failed
    int errorNumber = 0; // errno where a host call failed, else 0
    std::string reason;  // libgit2's or the host's words, for the one line
};

// The whole content of an ignore file; errorNumber ENOENT (or ENOTDIR) when there is none.
struct FileText {
    std::string text;
    int errorNumber = 0;
};
FileText readIgnoreFile(const std::string& hostPath);
// The same of the file name in the directory open at directory; a link there is not followed
// (ELOOP).
FileText readIgnoreFileAt(int directory, const std::string& name);

class Rules {
  public:
    Rules() = default; // outside a work tree: nothing is ignored

    // The rules below hostDirectory ("" is the current directory): the patterns of
    // info/exclude, core.excludesFile and the .gitignore files of the directories between
    // the work tree and hostDirectory; hostDirectory's own .gitignore is pushed by the walk.
    static std::variant<Rules, Refusal> find(const std::string& hostDirectory);

    // True inside a work tree.
    bool active() const { return inWorkTree; }
    // hostDirectory's path relative to the work tree: "" for its top, else "src/lib/".
    const std::string& directoryBelowTop() const { return below; }

    // The patterns of one directory's .gitignore as the walk enters it, and leaves it.
    void push(IgnorePattern::PatternFile file) { stack.push_back(std::move(file)); }
    void pop() { stack.pop_back(); }

    // True when git's rules ignore path (relative to the work tree, no trailing "/"): the
    // last matching pattern of the deepest .gitignore that has one, then info/exclude, then
    // core.excludesFile. Directories above path are taken as not ignored.
    bool ignored(std::string_view path, bool isDirectory) const;

  private:
    bool inWorkTree = false;
    std::string below;
    std::vector<IgnorePattern::PatternFile> stack;   // the top first
    std::vector<IgnorePattern::PatternFile> outside; // info/exclude, then core.excludesFile
};

} // namespace GitIgnore
