// The file service: files known by small fixed numbers, opened by the names the user types
// (found on the host by HostNames) or by the host paths of listed files, for record access,
// sequential input of string items, output and append. Every failure is a run-time error
// (RunError); nothing here returns an error code.
//
// Devices open like files: NUL takes every write and gives no input; PRN and LPT1 to LPT3
// add what is written to the run's one print job (Printer); COM1 to COM4 and AUX are the
// host's serial ports; CON writes on the screen grid at the write position (the Console's
// Print and PrintLine, of the console useScreen hands in, so the terminal's screen is never written
// behind the console's back) and, for input, is at its end at once. Output is buffered and written
// at the latest at the close; a write that fails then is as much a run-time error as one that fails
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Console;

namespace Files {

// The screen CON writes on; nullptr (the start) drops what is written there.
void useScreen(Console* screen);

// The numbers the system gives its files.
constexpr int settingsFile = 1;
constexpr int workFile = 2;
constexpr int inputFile = 3; // the file being read: a listed file, or a replacement text
constexpr int reportFile = 4;
constexpr int rewriteFile = 5;
constexpr int highestNumber = 15;

// Opens name for record access with the given record length. A missing name is created
// empty (with the spelling given); a file that may only be read is opened for reading only.
void openRecord(int number, std::string_view name, int recordLength);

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
// What the file open under number is, from the open file itself (no look at its name);
// missing for a device or a number not open.
Status statusOfOpen(int number);

// Opens a listed file by its host path for record access (name is what errors call it), for
// reading only and never created, and returns what it reached, taken from the open file itself:
// only a file stays open; for a missing name, a directory or a device nothing stays open. One open
// and one look at the opened file, so the caller needs no statusOf before it. A file that cannot be
// opened for another reason is a run-time error, as in openRecord.
Status openListed(int number, const std::string& hostPath, std::string_view name, int recordLength);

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

// The file's length in bytes.
long long length(int number);

// Reads record recordNumber (counted from 1) into buffer, which holds recordLength bytes.
// Returns how many bytes the read delivered (0 to recordLength); the rest of the buffer
// is filled with zero bytes.
int getRecord(int number, long long recordNumber, char* buffer);

// Reads up to count whole records from recordNumber on, without copying: the view holds the
// bytes delivered and stays valid until the next call on that file. A view shorter than
// count records ends the file: its last, incomplete record (0 bytes or more) is the short
// record. Sequential calls are served from one large host buffer.
std::string_view getRecords(int number, long long recordNumber, long long count);

// Writes record recordNumber from buffer (recordLength bytes).
void putRecord(int number, long long recordNumber, const char* buffer);

// Opens name for sequential input.
void openInput(int number, std::string_view name);

// True when no byte is left to read, after skipping nothing.
bool atEnd(int number);

// Reads one string item: blanks, tabs and line feeds before it are skipped; it ends at a
// comma (consumed), at a carriage return (a line feed right after it consumed too) or at the
// end of the file; trailing blanks are removed.
std::string readItem(int number);

// Reads one line: everything up to a carriage return (a line feed right after it consumed
// too) or the end of the file.
std::string readLine(int number);

// Creates name for output, or empties it when it exists.
void openOutput(int number, std::string_view name);

// Opens name for appending, creating it when it does not exist.
void openAppend(int number, std::string_view name);

// Writes text followed by a line end: a line feed alone to a file and to NUL (a Linux text
// file), carriage return and line feed to the printer devices (the print job keeps the
// printer's bytes) and the serial ports; CON shows it as a line on the screen.
void writeTextLine(int number, std::string_view text);

// Writes text and its line end as writeTextLine does, and sends it with whatever waits
// before it to the file in one write, the file kept open: a line so written is in the file
// even when the program is killed right after.
void writeTextLineNow(int number, std::string_view text);

// Writes bytes exactly as given, nothing added (a file's own line ends, say).
void write(int number, std::string_view bytes);

// Closes one file (nothing happens when it is not open), writing out what is buffered.
void close(int number);

// Closes every open file.
void closeAll();

// Deletes name; a name that does not exist is a run-time error ("File not found").
void remove(std::string_view name);

// True when the file number is open.
bool isOpen(int number);

// The platform's own write to a host file, through the host's table of calls: writes all of
// bytes to the descriptor and returns 0, or the errno of the failure.
int writeAll(int descriptor, std::string_view bytes);

// The platform's own copy between host files, through the same table: copies everything from
// source's position on to target's position, by the kernel (copy_file_range) where it can,
// through a buffer otherwise. Returns 0, or the errno of the failure; copied counts the bytes.
int copyAll(int source, int target, std::uint64_t& copied);

} // namespace Files
