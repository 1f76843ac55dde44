/*
 * Finds the files a specification names, either from one directory read at once or from a walk of
 * a tree pulled entry by entry. directoryOf turns the typed text into a host path, a shown name
 * and a pattern, and both ways start from it. Listing chooses between them when it is built, and
 * the presence of its walk tells the other methods which one holds. Errors leave as run errors: a
 * path that leads nowhere from directoryOf, a refused walk from the constructor or from next.
 */
#include "flow/FileList.h"

#include "files/Files.h"
#include "host/HostNames.h"
#include "host/RunError.h"
#include "rules/NamePattern.h"
#include "walk/TreeSpec.h"

#include <unordered_map>

namespace FileList {

Split split(std::string_view fileSpec) {
    std::size_t end = fileSpec.find_last_of("\\/");
    if (end == std::string_view::npos && fileSpec.size() >= 2 && fileSpec[1] == ':') {
        end = 1; // "C:MAIN.BAS": the drive alone
    }
    if (end == std::string_view::npos) {
        return {"", std::string(fileSpec)};
    }
    return {std::string(fileSpec.substr(0, end + 1)), std::string(fileSpec.substr(end + 1))};
}

namespace {

// The directory part of the file specification found on the host: its host path and its name as
// shown, each directory spelt as on disk.
void findDirectory(std::string_view directoryPart, std::string_view fileSpec,
                   std::string& hostDirectory, std::string& shownDirectory) {
    // The directory part alone is resolved, so a failure to find it is raised again here to name
    // the whole specification. Other failures pass unchanged.
    try {
        const HostNames::Resolved directory = HostNames::resolve(directoryPart);
        if (!directory.exists || directory.device != HostNames::Device::none) {
            RunError::raise(RunError::Kind::pathNotFound, fileSpec);
        }
        hostDirectory = directory.hostPath;
        shownDirectory = directory.shown;
    } catch (const RunError::Failure& failure) {
        if (failure.kind == RunError::Kind::pathNotFound) {
            RunError::raise(RunError::Kind::pathNotFound, fileSpec);
        }
        throw;
    }
}

// The separator the user types: a backslash where the file specification holds one.
std::string_view separatorOf(std::string_view fileSpec) {
    return fileSpec.find('\\') != std::string_view::npos ? "\\" : "/";
}

} // namespace

Directory directoryOf(std::string_view fileSpec) {
    Directory found;
    if (const std::optional<TreeSpec::Tree> tree = TreeSpec::treeOf(fileSpec)) {
        if (!tree->directory.empty()) {
            findDirectory(tree->directory, fileSpec, found.hostPath, found.shown);
        }
        found.pattern = tree->pattern;
        return found;
    }
    Split parts = split(fileSpec);
    if (!parts.directory.empty()) {
        findDirectory(parts.directory, fileSpec, found.hostPath, found.shown);
    }
    // "src" without wildcards, when it is a directory, becomes "src/" with "*.*", replacing what
    // was found for its parent. The device test stands before the status call, so a device name is
    // not looked up as a path.
    if (!parts.pattern.empty() && !NamePattern::hasWildcard(parts.pattern) &&
        HostNames::deviceOf(parts.pattern).device == HostNames::Device::none &&
        Files::statusOf(fileSpec).kind == Files::Kind::directory) {
        // A name without wildcards that is a directory lists that directory.
        findDirectory(std::string(fileSpec) + std::string(separatorOf(fileSpec)), fileSpec,
                      found.hostPath, found.shown);
        parts.pattern = "*.*";
    }
    if (parts.pattern.empty()) {
        parts.pattern = "*.*"; // "SRC\" lists what SRC holds
    }
    found.pattern = parts.pattern;
    return found;
}

std::vector<ListedFile> listFiles(std::string_view fileSpec) {
    const Directory directory = directoryOf(fileSpec);
    const std::string& hostDirectory = directory.hostPath;
    const std::string& shownDirectory = directory.shown;
    Split parts{directory.shown, directory.pattern};
    const std::vector<DirectoryListing::Entry> entries =
        DirectoryListing::list(hostDirectory, shownDirectory.empty() ? "." : shownDirectory);
    // Counted over all entries before the pattern is applied: if a.c and b.txt are one inode,
    // "*.c" lists a.c alone, with namesFound 2.
    std::unordered_map<std::uint64_t, std::size_t> namesOfInode;
    for (const DirectoryListing::Entry& entry : entries) {
        ++namesOfInode[entry.inode];
    }
    const NamePattern::Pattern pattern = NamePattern::patternOf(parts.pattern);
    std::string hostPrefix = hostDirectory;
    // An empty prefix stays empty; a "/" alone would move the current directory's names to the
    // root.
    if (!hostPrefix.empty() && hostPrefix.back() != '/') {
        hostPrefix.push_back('/');
    }
    std::vector<ListedFile> files;
    for (const DirectoryListing::Entry& entry : entries) {
        if (!NamePattern::matches(pattern, entry.hostName)) {
            continue;
        }
        // Entries are kept whatever their kind, which goes along for whoever opens them to check.
        files.push_back({shownDirectory + entry.hostName, hostPrefix + entry.hostName, entry.kind,
                         entry.inode, entry.device, namesOfInode[entry.inode]});
    }
    return files;
}

namespace {

// A .git the walk cannot read ends the run, naming it: a walk never goes on without the
// rules it should apply.
[[noreturn]] void refuse(const GitIgnore::Refusal& refusal) {
    const std::string gitPath = RunError::escaped(refusal.gitPath);
    // A nonzero number is a system error and is reported as one; with zero the reason carries the
    // explanation.
    if (refusal.errorNumber != 0) {
        RunError::raiseFromErrno(refusal.errorNumber, gitPath);
    }
    RunError::raise(RunError::Kind::repositoryUnreadable, gitPath, refusal.reason);
}

TreeWalk::Walk startWalk(const Directory& directory, const TreeSpec::Tree& tree) {
    auto started = TreeWalk::Walk::start(directory.hostPath, directory.shown, tree);
    if (auto* refusal = std::get_if<GitIgnore::Refusal>(&started)) {
        refuse(*refusal);
    }
    return std::move(std::get<TreeWalk::Walk>(started));
}

} // namespace

Listing::Listing(std::string_view fileSpec, bool countLinks) : tree(TreeSpec::treeOf(fileSpec)) {
    if (!tree) {
        directory = directoryOf(fileSpec);
        oneDirectory = listFiles(fileSpec);
        return;
    }
    directory = directoryOf(fileSpec);
    if (countLinks) {
        // A walk of its own first, over every name the walk's directories hold (matched or
        // not, as a listing counts them): only a file with other names than this one is
        // looked at, and only such files are remembered.
        TreeSpec::Tree everyName = *tree;
        everyName.pattern.assign(1, '*'); // not = "*": GCC 12 at -O3 warns falsely
        everyName.within.clear();
        // Run to its end before the real walk starts, so the first file handed out already has its
        // full count.
        TreeWalk::Walk counting = startWalk(directory, everyName);
        while (const std::optional<TreeWalk::Entry> entry = counting.next()) {
            const Files::Status status = Files::statusOfPath(counting.hostPathOf(*entry));
            if (status.kind == Files::Kind::file && status.links > 1) {
                // Keyed by device and inode together, as inode numbers repeat between file
                // systems. A file with three links, two of them met by this walk, counts 2.
                ++namesOfLinked[{entry->device, entry->inode}];
            }
        }
        // next gives nothing both at the end and on a refusal; unchecked, a refusal would leave
        // the counts short.
        if (counting.refused()) {
            refuse(*counting.refused());
        }
    }
    walk.emplace(startWalk(directory, *tree));
}

ListedFile Listing::listedOf(const TreeWalk::Entry& entry) const {
    ListedFile listed;
    listed.name =
        TreeSpec::shownName(directory.shown, entry.below, entry.hostName, tree->separator);
    listed.hostPath = walk->hostPathOf(entry);
    listed.kind = DirectoryListing::EntryKind::file;
    listed.inode = entry.inode;
    listed.device = entry.device;
    const auto linked = namesOfLinked.find({entry.device, entry.inode});
    // Not found can also mean that links were not counted, so 1 is no proof of a single name.
    listed.namesFound = linked == namesOfLinked.end() ? 1 : linked->second;
    return listed;
}

std::optional<ListedFile> Listing::next() {
    if (!walk) {
        if (nextListed == oneDirectory.size()) {
            return std::nullopt;
        }
        // Moved out: each entry is handed over once, and the list can't be gone through again.
        return std::move(oneDirectory[nextListed++]);
    }
    const std::optional<TreeWalk::Entry> entry = walk->next();
    if (!entry) {
        if (walk->refused()) {
            refuse(*walk->refused());
        }
        return std::nullopt;
    }
    return listedOf(*entry);
}

// Built anew from the walk at each call, so it is complete only once next has returned nullopt.
// Without a walk it is empty.
std::vector<NotSearched> Listing::notSearched() const {
    std::vector<NotSearched> passed;
    if (walk) {
        for (const TreeWalk::NotSearched& one : walk->notSearched()) {
            passed.push_back(
                {TreeSpec::shownName(directory.shown, one.below, one.hostName, tree->separator),
                 one.errorNumber});
        }
    }
    return passed;
}

std::string shown(std::string_view name) {
    return RunError::escaped(name);
}

} // namespace FileList
