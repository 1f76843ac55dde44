// One numbered file of a table: what it is open for, its device, its descriptor and its
// buffers, and what a read or a write of it does at the host.
#pragma once

#include "files/FileTable.h"
#include "host/HostNames.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Printer {
class Job;
}

namespace Files {

class WriteWait;

enum class Mode { closed, record, input, output };

// Sequential reads of records are served from one window of this many bytes (or more, when
// one call asks for more).
constexpr std::size_t recordWindowSize = 64 * 1024;
constexpr std::size_t inputBufferSize = 64 * 1024;
constexpr std::size_t outputBufferSize = 64 * 1024;

struct Slot {
    Mode mode = Mode::closed;
    HostNames::Device device = HostNames::Device::none;
    int descriptor = -1;
    std::string dosName;
    bool readOnly = false;
    bool regularFile = false; // known to be a regular file: a short read is its end
    long long recordLength = 0;
    // Record access: the bytes of the file from windowStart on, windowLength of them; when
    // windowAtEnd is set the file ended there.
    std::vector<char> window;
    long long windowStart = 0;
    std::size_t windowLength = 0;
    bool windowValid = false;
    bool windowAtEnd = false;
    // Sequential input.
    std::vector<char> input;
    std::size_t inputPosition = 0;
    std::size_t inputLength = 0;
    // Output: what waits to be written.
    std::string pending;
    // A FIFO or device written without waiting: a full one waits here (null: in the write).
    WriteWait* writeWait = nullptr;
};

// True for a slot that reads from a host descriptor.
bool isFile(const Slot& slot);

// Writes bytes where the slot sends them: the device (printJob for a printer), or a host
// file at its file position.
void writeOut(const Slot& slot, std::string_view bytes, const Devices& devices);

// Sends what waits in an output slot to its file or device.
void flush(Slot& slot, const Devices& devices);

// Opens a serial port's device node; a port the host does not have is named as such.
int openSerial(const HostNames::Resolved& resolved, std::string_view name, int flags);

// Refuses a descriptor that names a directory.
void refuseDirectory(int descriptor, std::string_view name);

// After an open with O_NOFOLLOW failed with error: a symbolic link at the name ends the run
// as an existing name that is no file of ours ("File exists").
void refuseLink(int error, const std::string& hostPath, std::string_view name);

// Opens a host file with flags that create it when it is missing.
int openCreating(const HostNames::Resolved& resolved, int flags);

// Checks that a record call is made on a file open for records, and finds the record's offset.
long long recordOffset(Slot& slot, long long recordNumber);

// True when another byte of input is waiting in the buffer, reading more when it is empty.
bool inputWaiting(Slot& slot);

// An open slot that must be open for sequential input.
Slot& inputSlot(Slot& slot);

} // namespace Files
