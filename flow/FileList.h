// The files a file specification names, as a value: its directory found as typed (each
// directory spelt as on disk, the separators kept), listed once, and the entries its
// pattern matches, in byte order of their names. Nothing is opened or looked at per file.
#pragma once

#include "host/DirectoryListing.h"
#include "walk/TreeWalk.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileList {

struct ListedFile {
    std::string name;     // shown and reported: the directory part and the host name
    std::string hostPath; // where the host finds it
    DirectoryListing::EntryKind kind = DirectoryListing::EntryKind::other;
    std::uint64_t inode = 0;
    std::uint64_t device = 0; // of its directory: for a file, its own
    // How many entries of the whole listing (matched or not) are this inode: the names of
    // the file the run can see.
    std::size_t namesFound = 1;
};

// A file specification split: everything up to and including its last "\" or "/" (or a drive's
// colon) is the directory part, the rest the pattern.
struct Split {
    std::string directory;
    std::string pattern;
};
Split split(std::string_view fileSpec);

// The directory fileSpec lists, found as listFiles finds it (for a tree, the directory its
// walk starts in): its host path ("" for the current directory), its name as shown (each
// directory spelt as on disk), and the pattern.
struct Directory {
    std::string hostPath;
    std::string shown;
    std::string pattern;
};
Directory directoryOf(std::string_view fileSpec);

// The files fileSpec names. A file specification without wildcards that names a directory is
// that directory with the pattern "*.*". A directory part that leads nowhere, or to
// several names that differ only in case, ends the run with "Path not found" naming
// fileSpec.
std::vector<ListedFile> listFiles(std::string_view fileSpec);

// A subdirectory of a walk that could not be read: its name as shown, and why.
struct NotSearched {
    std::string name;
    int errorNumber = 0;
};

// The files a file specification names, one at a time: the listing of its one directory,
// or with "**" the walk of the tree below it, pulled a file at a time so that a tree never
// has to be held whole.
class Listing {
  public:
    // countLinks: a replacement's listing, whose files must each know how many names of
    // them the whole listing has (namesFound); a walk finds that out before its first file.
    Listing(std::string_view fileSpec, bool countLinks);

    // The next file, in the listing's order; nullopt when there is none. A .git the walk
    // cannot read ends the run here.
    std::optional<ListedFile> next();

    // The subdirectories of a walk passed over so far.
    std::vector<NotSearched> notSearched() const;

    // The directory the listing starts in: its host path ("" for the current one) and as
    // shown.
    const Directory& top() const { return directory; }
    // True for the walk of a tree.
    bool walks() const { return walk.has_value(); }

  private:
    ListedFile listedOf(const TreeWalk::Entry& entry) const;

    Directory directory;
    std::vector<ListedFile> oneDirectory; // without "**"
    std::size_t nextListed = 0;
    std::optional<TreeSpec::Tree> tree;
    std::optional<TreeWalk::Walk> walk;
    // For a replacement's walk: the names found of each file that has more than one link.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> namesOfLinked;
};

// The name as shown on the status line and in the report: every byte that is not
// printable as \xNN.
std::string shown(std::string_view name);

} // namespace FileList
