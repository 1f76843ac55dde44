// The numbered file table: files known by small fixed numbers, opened by the names the user
// types (found on the host by HostNames) or by the host paths of listed files, for record
// access, sequential input of string items, output and append. Each owner has its own table.
#pragma once

#include "files/Files.h"

#include <memory>
#include <string>
#include <string_view>

namespace Printer {
class Job;
}
class Console;

namespace Files {

struct Slot;

// Where the devices of a table write: the print job (PRN, LPT) and the screen (CON); a
// device without one is not there.
struct Devices {
    Printer::Job* printJob = nullptr;
    Console* screen = nullptr;
};

// The numbers the system gives its files.
constexpr int settingsFile = 1;
constexpr int workFile = 2;
constexpr int inputFile = 3; // the file being read: a listed file, or a replacement text
constexpr int reportFile = 4;
constexpr int rewriteFile = 5;
constexpr int highestNumber = 15;

// What a write to a FIFO or a device waits for once its reader takes no more: the reader
// taking bytes again (true), or the user's word to give the report up (false).
class WriteWait {
  public:
    virtual ~WriteWait() = default;
    virtual bool untilWritable(int descriptor) = 0;
};

// Thrown by a write that WriteWait gave up: not a failure, the user ended the run. What
// was written before it is in the file; the line given up is dropped.
struct WriteGivenUp {};

// Every failure is a run-time error (RunError); nothing here returns an error code.
//
// Devices open like files: NUL takes every write and gives no input; PRN and LPT1 to LPT3
// add what is written to the print job the table was given (without one, they are not
// there); COM1 to COM4 and AUX are the host's serial ports; CON writes on the screen grid at
// the write position (Console::Print and PrintLine, so the terminal's screen is never written
// behind the console's back) and, for input, is at its end at once. Output is buffered and
// written at the latest at the close; a write that fails then is as much a run-time error as
// one that fails at once.
class Table {
  public:
    explicit Table(Printer::Job* printJob = nullptr, Console* screen = nullptr);
    // Closes what is still open, unflushed output dropped: close or closeAll first.
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Files opened for output from now on that are FIFOs or devices never wait in a write:
    // a full one waits through wait, which may give the write up. Without one (the default)
    // such a write waits for the reader as a file's would.
    void setWriteWait(WriteWait* wait) { writeWait = wait; }

    // Opens name for record access with the given record length. A missing name is created
    // empty (with the spelling given); a file that may only be read is opened for reading only.
    void openRecord(int number, std::string_view name, int recordLength);

    // What the file open under number is, from the open file itself (no look at its name);
    // missing for a device or a number not open.
    Status statusOfOpen(int number);

    // Opens a listed file by its host path for record access (name is what errors call it), for
    // reading only and never created, and returns what it reached, taken from the open file itself:
    // only a file stays open; for a missing name, a directory or a device nothing stays open. One
    // open and one look at the opened file, so the caller needs no statusOf before it. A file that
    // cannot be opened for another reason is a run-time error, as in openRecord.
    Status openListed(int number, const std::string& hostPath, std::string_view name,
                      int recordLength);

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

    // True when the file number is open.
    bool isOpen(int number);

    // The host descriptor of an open output file on disk, what it holds to be written sent
    // first, for a writer that writes blocks of its own into it; -1 for a device, the
    // console, a FIFO or a closed number.
    int fileDescriptor(int number);

  private:
    Slot& slotOf(int number);
    Slot& openSlot(int number);
    Slot& outputSlot(int number, Console*& screen);
    Slot& freeSlot(int number);
    void openForOutput(int number, std::string_view name, bool append);

    std::unique_ptr<Slot[]> slots;
    Devices devices;
    WriteWait* writeWait = nullptr;
};

} // namespace Files
