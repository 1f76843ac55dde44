// The record at the head of a kept copy, and its reading: a mark, fifteen numbers (the
// copy's and its file's identity, the old and the new text's sizes and hashes, when the
// write began, where the old text begins), the file's host name and the new text's hash per
// 4 KiB block, then, from a block's start, the old text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KeptRecord {

// The mark a kept copy begins with; no text file begins so (the 0x89 byte is no text).
inline constexpr char magic[16] = {'\x89', 'S', 'C', 'R', 'I', 'V', 'O',  'R',
                                   'A',    ' ', 'K', 'E', 'P', 'T', '\r', '\n'};
inline constexpr std::uint64_t version = 1;
inline constexpr std::uint64_t blockSize = 4096;
inline constexpr std::size_t fixedSize = 128; // the magic and fifteen numbers
inline constexpr std::uint64_t longestName = 4096;
inline constexpr std::size_t bufferSize = 64 * 1024;

// The header's fields, in their order after the magic.
enum Field : std::size_t {
    versionField,
    keptDevice,
    keptInode,
    fileDevice,
    fileInode,
    beganSeconds,
    beganNanoseconds,
    oldSize,
    oldHash,
    newSize,
    newHash,
    blockField,
    nameLength,
    textOffset,
    fieldCount
};

struct Header {
    std::uint64_t field[fieldCount] = {};
    std::string fileName;
    std::vector<std::uint64_t> blocks; // the new text's hash per block
};

// Writes value at to[at], least significant byte first; take reads it back.
void put(std::string& to, std::size_t at, std::uint64_t value);
std::uint64_t take(const char* from);

// The header's bytes as they stand at the kept copy's start, padded with zeros to where its
// old text begins (header.field[textOffset]).
std::string headerBytes(const Header& header);

// Reads exactly size bytes at offset; false at a short read or an error (errno tells, 0 for
// a short one).
bool readAt(int descriptor, char* to, std::size_t size, std::uint64_t offset);

// Writes size bytes at offset; 0 or the errno of the failure.
int writeAt(int descriptor, const char* from, std::size_t size, std::uint64_t offset);

// The number of blocks size bytes take.
std::uint64_t blockCount(std::uint64_t size);

// The hash of size bytes of descriptor from offset, or false when they cannot be read.
bool hashOf(int descriptor, std::uint64_t offset, std::uint64_t size, std::uint64_t& result,
            std::vector<char>& buffer);

// The header of a kept copy of ours open as kept, checked against the copy itself: its
// mark, its own identity, its size; false for anything else.
bool readHeader(int kept, Header& header);

// True when size bytes of a at offsetA equal those of b at offsetB.
bool sameBytes(int a, std::uint64_t offsetA, int b, std::uint64_t offsetB, std::uint64_t size,
               std::vector<char>& buffer, std::vector<char>& other);

} // namespace KeptRecord
