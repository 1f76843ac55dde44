// The kept copy of a hard-linked file's old text, made before the file is written in place: a
// header that records what it was made for (its own and the file's identity, the old and the
// new text's sizes and hashes, the new text's hash per 4 KiB block, when the write began),
// then the old text. The next run in the directory knows it by that header alone, never by
// its name, and decides from what the file holds whether it goes or gives the file its old
// text back, or stays for the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace KeptCopy {

// The host name of the kept copy of the file named hostFileName beside it:
// ".name.scrivora-kept", or where that would be longer than a name may be, one made from a
// hash of the name (".scrivora-kept-" and 16 hexadecimal digits).
std::string nameFor(std::string_view hostFileName);

// True when a host name is of either form (the header still decides whether it is ours).
bool looksLikeKeptName(std::string_view hostName);

// Writes the kept copy into descriptor (an empty temporary beside the file): the header, then
// the old text copied from file (whose status is fileStatus) from its start. newText is the
// file's new text, read from its start for its hashes. 0, or the errno of what failed; the
// old text is checked to be one version of the file by the caller.
int write(int descriptor, int file, const struct stat& fileStatus, std::string_view hostFileName,
          int newText);

// Where in a kept copy its old text begins, and how long it is; read from its header (0, 0
// for no kept copy of ours).
struct Text {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
Text textOf(int kept);

// Writes the old text of kept back over the file open as descriptor, truncated and flushed;
// 0, or the errno of what failed.
int restore(int kept, int descriptor);

// A kept copy that stays: its file changed after the interrupted rewrite (or is gone), so
// neither is touched; named after the run.
struct Left {
    std::string fileName; // host name of the file, in the directory
    std::string keptName; // host name of the kept copy
    std::uint64_t textOffset = 0;
    std::uint64_t device = 0; // the file's identity now (0, 0 when there is none)
    std::uint64_t inode = 0;
};

// Looks at every kept copy of ours in directory (a host path) that no running program holds:
// one whose file holds its new or its old text goes; one whose file is the new text up to
// some point followed by the old (what a killed write leaves) gives the file its old text
// back, flushed, and then goes; any other stays and is added to left. 0, or the errno of
// what failed, with failedName the host name it concerns ("" for the directory itself, which
// cannot be listed).
int recover(const std::string& directory, std::vector<Left>& left, std::string& failedName);

// The FNV-1a hash of bytes, continued from hash (its start for a new one).
constexpr std::uint64_t hashStart = 14695981039346656037ull;
std::uint64_t hash(std::string_view bytes, std::uint64_t hash = hashStart);

} // namespace KeptCopy
