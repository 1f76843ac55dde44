// The files a file specification names, as a value: its directory found as typed (each
// directory spelt as on disk, the separators kept), listed once, and the entries its
// pattern matches, in byte order of their names. Nothing is opened or looked at per file.
#pragma once

#include "host/DirectoryListing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// The directory fileSpec lists, found as listFiles finds it: its host path ("" for the
// current directory), its name as shown (each directory spelt as on disk), and the pattern.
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

// The name as shown on the status line and in the report: every byte that is not
// printable as \xNN.
std::string shown(std::string_view name);

} // namespace FileList
