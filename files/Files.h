// The file service's look at the host: what a name or a host path reaches, listed files
// opened outside any numbered table (so that other threads may read them), and the one write
// and copy to host files. The numbered files are a Table's (files/FileTable.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Files {

// What a name reaches on the host now, a symbolic link followed.
enum class Kind { missing, file, directory, device }; // device: also a FIFO or device node
struct Status {
    Kind kind = Kind::missing;
    std::uint64_t device = 0; // with inode, tells one host file from another (file, directory)
    std::uint64_t inode = 0;
    // For a file: what FileReplace::State holds of it, so that one look serves both.
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t links = 0;
};
// A name whose directory does not exist is missing too; nothing is created.
Status statusOf(std::string_view name);
// What the host path reaches now (a symbolic link followed), not a typed name: a listed
// file's own status.
Status statusOfPath(const std::string& hostPath);
// A listed file opened by its host path outside the numbered table, so that a reader on
// another thread may read it: what the open reached, as openListed tells it, and for a file
// the open descriptor (-1 for anything else). The caller closes it with closeOpened. Unless
// mayWait, a file under another program's lease is not waited for: nothing is opened and
// wouldWait is set (the lease holder has been told, as by any open).
struct Opened {
    Status status;
    int descriptor = -1;
    bool wouldWait = false;
};
// With known, the listing's own word for what the path is (a file, its device and inode),
// the opened file is not looked at: the caller takes its status in its turn
// (statusOfDescriptor) and checks it there.
Opened openListedFile(const std::string& hostPath, std::string_view name, bool mayWait = true,
                      const Status* known = nullptr);

// What the open descriptor is now, from the file itself; missing when that cannot be told.
Status statusOfDescriptor(int descriptor);

// Reads up to size bytes at offset of a file openListedFile opened: the count (short only at
// the file's end), or -1 with errno set. Touches no state of the file service, so any
// thread may call it.
long long readOpened(int descriptor, char* buffer, std::size_t size, long long offset);

// Closes a descriptor openListedFile gave; nothing for -1.
void closeOpened(int descriptor);

// Deletes name; a name that does not exist is a run-time error ("File not found").
void remove(std::string_view name);

// The platform's own write to a host file, through the host's table of calls: writes all of
// bytes to the descriptor and returns 0, or the errno of the failure.
int writeAll(int descriptor, std::string_view bytes);
// The same at offset (at the file position when offset is negative).
int writeAt(int descriptor, std::string_view bytes, long long offset);
// The same at the file position, with written telling how much the file took: for a pipe
// or device that does not wait (EAGAIN once it takes no more).
int writeTaken(int descriptor, std::string_view bytes, std::size_t& written);
// Waits up to milliseconds for the descriptor to take bytes; true when it may (or when a
// write would fail at once), false when the time ran out.
bool waitWritable(int descriptor, int milliseconds);

// Reads up to size bytes at offset, as many as the file holds; -1 with errno on failure.
// Where the file is known to be a regular file, a short read is its end (no read more).
long long readAt(int descriptor, char* buffer, std::size_t size, long long offset,
                 bool regularFile = false);

// The platform's own copy between host files, through the same table: copies everything from
// source's position on to target's position, by the kernel (copy_file_range) where it can,
// through a buffer otherwise. Returns 0, or the errno of the failure; copied counts the bytes.
int copyAll(int source, int target, std::uint64_t& copied);

} // namespace Files
