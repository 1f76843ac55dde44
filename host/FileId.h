// What tells one host file from another and one version of a file from the next: its
// identity (device and inode, compared as a whole) and the status the program looks at.
#pragma once

#include <compare>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    // No file: what a name that reaches nothing, or a device, is known by.
    bool none() const { return device == 0 && inode == 0; }
    auto operator<=>(const FileId&) const = default;
};

// The identity of the file a status describes.
FileId fileIdOf(const struct stat& status);

// A file as the program looks at it.
struct FileStatus {
    bool exists = false;
    FileId id;
    std::uint64_t size = 0;
    mode_t mode = 0;
    std::uint64_t links = 0; // names of the file
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
};

// True when two statuses are one version of one file: replaced, cut short, grown, written to
// or given other attributes since, a file has another version (its change time moves even
// when the modification time is set back, and with every change of its mode).
bool sameVersion(const FileStatus& one, const FileStatus& other);

// The status a stat call gave.
FileStatus fileStatusOf(const struct stat& status);
