// The names of one host directory as the run lists them: read with readdir (or getdents64 on a
// directory already open), each entry's kind taken from the directory itself (d_type), a look
// at the entry only where the file system does not tell (DT_UNKNOWN), and nothing else looked
// at. The run filters and orders the entries; the listing knows no pattern.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DirectoryListing {

enum class EntryKind { file, directory, link, other }; // other: a FIFO, socket or device

struct Entry {
    std::string hostName; // the name on disk, as its bytes
    EntryKind kind = EntryKind::other;
    std::uint64_t inode = 0;  // d_ino
    std::uint64_t device = 0; // the listed directory's: with inode, which file a file is
    // The path below the listed directory, "" for a name of that directory itself; room for
    // walks into subdirectories.
    std::string below;
};

// Every entry of the directory at hostDirectory ("" is the current one) but "." and "..",
// in byte order of their names. A directory that cannot be read ends the run naming
// shownName.
std::vector<Entry> list(const std::string& hostDirectory, std::string_view shownName);

// The entries of the directory open at descriptor, as list gives them, each with device (the
// directory's own); or the errno of the read that failed, and no entries. The descriptor,
// just opened, stays open.
struct Read {
    std::vector<Entry> entries;
    int errorNumber = 0;
};
Read listOpen(int descriptor, std::uint64_t device);

} // namespace DirectoryListing
