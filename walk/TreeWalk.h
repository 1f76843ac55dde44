// The walk of a tree that a file specification names, one file at a time: in each directory its
// matching files in byte order, then its subdirectories in byte order, each walked wholly before
// the next. No link is followed, no directory on the walk's path entered again, no hidden directory
// entered, and inside a git work tree nothing git ignores below the typed directory is
// entered or given. Every directory is opened below its parent's descriptor, so a link put in
// a directory's place is never followed. Directories are read ahead of the walk on a few
// threads (walk/ReadAhead); what the walk gives is the same sequence either way. Memory: the
// pending subdirectories of each directory on the path, the matching files of the current
// one, and the few listings read ahead.
#pragma once

#include "walk/GitIgnore.h"
#include "walk/ReadAhead.h"
#include "walk/TreeSpec.h"

#include "host/DirectoryListing.h"
#include "rules/NamePattern.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TreeWalk {

// One file the walk gives; the views hold until the next call of next().
struct Entry {
    std::string_view below;    // its subdirectories below the typed directory: "" or "a/b/"
    std::string_view hostName; // its name on disk
    std::uint64_t device = 0;  // with inode, which file it is, as the directory listing has it
    std::uint64_t inode = 0;
};

// A subdirectory that could not be read (or whose .gitignore could not), passed over.
struct NotSearched {
    std::string below;    // the subdirectories it lies in below the typed directory: "" or "a/"
    std::string hostName; // its name on disk
    int errorNumber = 0;
};

class Walk {
  public:
    // Walks tree below hostDirectory ("" is the current directory), which the user typed as
    // shownDirectory, under rules, with readers threads reading directories ahead (none: one
    // thread does it all). A typed directory that cannot be read ends the run (RunError,
    // naming shownDirectory) here.
    Walk(std::string hostDirectory, std::string_view shownDirectory, const TreeSpec::Tree& tree,
         GitIgnore::Rules rules, int readers = ReadAhead::defaultReaders());

    // The walk of tree below hostDirectory with the git rules that hold there, or the refusal
    // of a .git that cannot be read, which ends the run.
    static std::variant<Walk, GitIgnore::Refusal> start(std::string hostDirectory,
                                                        std::string_view shownDirectory,
                                                        const TreeSpec::Tree& tree,
                                                        int readers = ReadAhead::defaultReaders());

    // The next file; nullopt when the walk is over, or when it met a repository of its own
    // below whose .git cannot be read (refused() tells), which ends the run.
    std::optional<Entry> next();
    const std::optional<GitIgnore::Refusal>& refused() const { return refusal; }

    // The host path of a file the walk gave.
    std::string hostPathOf(const Entry& entry) const;

    // The subdirectories passed over so far, in the order of the walk.
    const std::vector<NotSearched>& notSearched() const { return passedOver; }

  private:
    struct File {
        std::string hostName;
        std::uint64_t device;
        std::uint64_t inode;
    };
    // The git rules in force, and how a path below the typed directory becomes one relative
    // to their work tree: its first cut bytes dropped, prefix put before it.
    struct Scope {
        GitIgnore::Rules rules;
        std::string prefix;
        std::size_t cut = 0;
    };
    // One directory on the walk's path.
    struct Level {
        std::string below; // "" or "a/b/"
        std::uint64_t device;
        std::uint64_t inode;
        std::shared_ptr<const Descriptor> directory;
        std::vector<ReadAhead::Wanted> subdirectories; // to walk, in byte order
        std::size_t nextSubdirectory = 0;
        bool pushedRules = false;
        std::optional<Scope> outer; // the rules around a repository of its own that starts here
    };

    // Takes up the directory below (a subdirectory, or "" for the typed one) as opened: its
    // files become the current ones and it joins the path. False when it is passed over.
    bool enter(std::string below, ReadAhead::Opened opened, std::string_view shownName);
    void passOver(std::string_view below, int errorNumber);
    // Takes up the directory's .gitignore, and the rules of a repository of its own.
    bool takeRules(Level& level, const ReadAhead::Opened& opened, std::string_view shownName);
    // Its matching files become the current ones; its subdirectories to walk are asked for.
    void takeEntries(Level& level, std::vector<DirectoryListing::Entry>& entries);
    bool onPath(std::uint64_t device, std::uint64_t inode) const;
    bool ignored(std::string_view below, std::string_view name, bool isDirectory);

    std::string hostDirectory; // "" or ending in "/"
    NamePattern::Pattern pattern;
    TreeSpec::Tree tree;
    Scope scope;
    std::optional<GitIgnore::Refusal> refusal;
    std::string pathBuffer; // a path relative to the work tree, built for one decision
    std::vector<Level> path;
    std::vector<File> files; // the current directory's matching files
    std::size_t nextFile = 0;
    std::vector<NotSearched> passedOver;
    std::unique_ptr<ReadAhead::Pool> reader; // held apart, so that a walk moves
};

} // namespace TreeWalk
