/*
 * Walks a directory tree depth first and hands out its matching files one at a time. Entering a
 * directory checks it, takes up its ignore rules, fills the shared list of current files and asks
 * a read-ahead pool for its subdirectories; only then does it join the stack of open levels.
 * next() drains that file list, then moves down into the next subdirectory or back up. The git
 * rules in force change with the stack: what a level pushed or replaced is undone when it is left.
 */
#include "walk/TreeWalk.h"

#include "host/DirectoryListing.h"
#include "host/RunError.h"

#include <algorithm>
#include <cerrno>

namespace TreeWalk {

namespace {

// At most this many directories read ahead of the walk per reader: enough that a reader
// never waits on the walk, few enough that their listings stay small beside the tree.
constexpr std::size_t aheadPerReader = 8;

} // namespace

// The pool's bound is taken over at least one reader: 4 readers give 32 directories ahead, and 0
// readers still give 8.
Walk::Walk(std::string hostDirectory, std::string_view shownDirectory, const TreeSpec::Tree& tree,
           GitIgnore::Rules rules, int readers)
    : hostDirectory(std::move(hostDirectory)), pattern(NamePattern::patternOf(tree.pattern)),
      tree(tree), scope{std::move(rules), {}, 0},
      reader(std::make_unique<ReadAhead::Pool>(
          readers, aheadPerReader * static_cast<std::size_t>(std::max(readers, 1)))) {
    scope.prefix = scope.rules.directoryBelowTop();
    // "src" becomes "src/", so paths below can simply be appended. An empty name stays empty,
    // since a slash there would turn a relative path into one from the root.
    if (!this->hostDirectory.empty() && this->hostDirectory.back() != '/') {
        this->hostDirectory.push_back('/');
    }
    // The typed directory is walked even where git ignores it, and its failures end the run.
    enter("", ReadAhead::openTyped(this->hostDirectory),
          shownDirectory.empty() ? "." : shownDirectory);
}

std::variant<Walk, GitIgnore::Refusal> Walk::start(std::string hostDirectory,
                                                   std::string_view shownDirectory,
                                                   const TreeSpec::Tree& tree, int readers) {
    // The rules are looked up before hostDirectory is moved into the walk.
    auto found = GitIgnore::Rules::find(hostDirectory);
    if (auto* refusal = std::get_if<GitIgnore::Refusal>(&found)) {
        return std::move(*refusal);
    }
    return Walk(std::move(hostDirectory), shownDirectory, tree,
                std::move(std::get<GitIgnore::Rules>(found)), readers);
}

std::optional<Entry> Walk::next() {
    for (;;) {
        if (refusal) {
            return std::nullopt;
        }
        // Unread files belong to path.back(): enter() refills the list just before pushing its
        // level, and is called again only once the list is used up.
        if (nextFile < files.size()) {
            const File& file = files[nextFile++];
            return Entry{path.back().below, file.hostName, file.device, file.inode};
        }
        // The current directory's files are done: its next subdirectory, else back up.
        while (!path.empty()) {
            Level& level = path.back();
            if (level.nextSubdirectory == level.subdirectories.size()) {
                // The level's own rules come off before the outer scope returns; the other way
                // round, pop() would take a rule set from the surrounding work tree.
                if (level.pushedRules) {
                    scope.rules.pop();
                }
                if (level.outer) {
                    scope = std::move(*level.outer);
                }
                path.pop_back();
                continue;
            }
            // The handle is copied and the index advanced before enter(), which may grow or clear
            // path and leave the level reference dangling.
            const ReadAhead::Wanted wanted = level.subdirectories[level.nextSubdirectory++];
            std::string below = level.below + wanted->name + "/";
            const std::string shownBelow = below.substr(0, below.size() - 1);
            if (enter(std::move(below), reader->take(wanted), shownBelow)) {
                break;
            }
        }
        if (path.empty()) {
            return std::nullopt;
        }
    }
}

std::string Walk::hostPathOf(const Entry& entry) const {
    std::string hostPath = hostDirectory;
    hostPath += entry.below;
    hostPath += entry.hostName;
    return hostPath;
}

// "a/b/" is recorded as "a/" and "b", and "a/" as "" and "a". below must not be empty, or the size
// less one would wrap; callers raise an error for the typed directory before getting here.
void Walk::passOver(std::string_view below, int errorNumber) {
    // below is "a/b/": its parent's subdirectories and its own name apart.
    const std::string_view inside = below.substr(0, below.size() - 1);
    const std::size_t slash = inside.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    passedOver.push_back({std::string(inside.substr(0, nameStart)),
                          std::string(inside.substr(nameStart)), errorNumber});
}

// Only the directories from the typed one down to the current one are compared, which is enough to
// stop an endless descent.
bool Walk::onPath(std::uint64_t device, std::uint64_t inode) const {
    for (const Level& level : path) {
        if (level.device == device && level.inode == inode) {
            return true;
        }
    }
    return false;
}

// With prefix "src/" and cut 0, "x.h" in "a/b/" is tested as "src/a/b/x.h". In a repository
// starting at "a/", cut is 2 and, with an empty prefix, the path is "b/x.h". cut never exceeds
// below, because a scope holds only at and under the level that set it.
bool Walk::ignored(std::string_view below, std::string_view name, bool isDirectory) {
    if (!scope.rules.active()) {
        return false;
    }
    pathBuffer = scope.prefix;
    pathBuffer += below.substr(scope.cut);
    pathBuffer += name;
    return scope.rules.ignored(pathBuffer, isDirectory);
}

bool Walk::enter(std::string below, ReadAhead::Opened opened, std::string_view shownName) {
    const bool typed = below.empty();
    if (opened.changed) {
        return false; // a link, a file or another directory in its place since it was listed
    }
    if (opened.errorNumber != 0) {
        if (typed && !opened.listed &&
            (opened.errorNumber == ENOENT || opened.errorNumber == ENOTDIR)) {
            RunError::raise(RunError::Kind::pathNotFound, shownName);
        }
        if (typed) {
            RunError::raiseFromErrno(opened.errorNumber, shownName);
        }
        passOver(below, opened.errorNumber);
        return false;
    }
    if (onPath(opened.device, opened.inode)) {
        return false; // a bind mount of a directory the walk is in
    }
    Level level{
        std::move(below), opened.device, opened.inode, std::move(opened.directory), {}, 0, false,
        std::nullopt};
    // Rules come before entries, because a directory's own .gitignore also decides on the files
    // and subdirectories listed in it.
    if (!takeRules(level, opened, shownName)) {
        return false;
    }
    takeEntries(level, opened.entries);
    path.push_back(std::move(level));
    return true;
}

bool Walk::takeRules(Level& level, const ReadAhead::Opened& opened, std::string_view shownName) {
    const bool typed = level.below.empty();
    bool ownWorkTree = false;
    for (const DirectoryListing::Entry& entry : opened.entries) {
        // The kind of the entry is not looked at, so a .git file counts as well as a .git
        // directory.
        ownWorkTree = ownWorkTree || entry.hostName == ".git";
    }
    if (ownWorkTree && !typed) {
        // A repository of its own (a submodule, a checkout inside the tree): its rules, not
        // those of the work tree around it, hold below it.
        auto found = GitIgnore::Rules::find(hostDirectory + level.below);
        if (auto* refused = std::get_if<GitIgnore::Refusal>(&found)) {
            refusal = std::move(*refused);
            // Emptying the path makes next() stop at once; the level being entered is not on it
            // yet.
            path.clear();
            return false;
        }
        level.outer = std::move(scope);
        scope = Scope{std::move(std::get<GitIgnore::Rules>(found)), {}, level.below.size()};
        scope.prefix = scope.rules.directoryBelowTop();
    }
    const GitIgnore::FileText& read = opened.ignoreFile;
    // Nothing is pushed here, and pushedRules stays false so that next() does not pop a set
    // belonging to a parent.
    if (read.errorNumber == ENOENT || !scope.rules.active()) {
        return true;
    }
    if (read.errorNumber != 0) {
        // Its rules unread, the directory is not walked at all.
        if (typed) {
            RunError::raiseFromErrno(read.errorNumber, shownName);
        }
        // This level never joins the path, so next() could not put the outer scope back later.
        if (level.outer) {
            scope = std::move(*level.outer);
        }
        passOver(level.below, read.errorNumber);
        return false;
    }
    scope.rules.push(IgnorePattern::parse(read.text, scope.prefix + level.below.substr(scope.cut)));
    level.pushedRules = true;
    return true;
}

void Walk::takeEntries(Level& level, std::vector<DirectoryListing::Entry>& entries) {
    files.clear();
    nextFile = 0;
    const bool reached = TreeSpec::reaches(tree, level.below);
    std::vector<ReadAhead::Pool::Named> subdirectories;
    for (DirectoryListing::Entry& entry : entries) {
        if (entry.kind == DirectoryListing::EntryKind::file) {
            if (reached && NamePattern::matches(pattern, entry.hostName) &&
                !ignored(level.below, entry.hostName, false)) {
                files.push_back({std::move(entry.hostName), entry.device, entry.inode});
            }
        } else if (entry.kind == DirectoryListing::EntryKind::directory &&
                   entry.hostName.front() != '.' && !ignored(level.below, entry.hostName, true)) {
            subdirectories.push_back({std::move(entry.hostName), entry.inode});
        }
    }
    // Asking now lets the pool read these directories while the current files are being handed
    // out.
    level.subdirectories = reader->ask(level.directory, level.device, std::move(subdirectories));
}

} // namespace TreeWalk
