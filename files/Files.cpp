#include "files/Files.h"

#include "host/Console.h"
#include "host/HostNames.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "host/SystemCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Files {
namespace {

enum class Mode { closed, record, input, output };

using HostNames::Device;

// Sequential reads of records are served from one window of this many bytes (or more, when
// one call asks for more).
constexpr std::size_t recordWindowSize = 64 * 1024;
constexpr std::size_t inputBufferSize = 64 * 1024;
constexpr std::size_t outputBufferSize = 64 * 1024;

struct Slot {
    Mode mode = Mode::closed;
    Device device = Device::none;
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
};

std::array<Slot, highestNumber + 1> slots;

// What CON writes on.
Console* screenOfCon = nullptr;

// The slot of a file number; a number outside 1 to highestNumber is an error.
Slot& slotOf(int number) {
    if (number < 1 || number > highestNumber) {
        RunError::raise(RunError::Kind::badFileNumber, std::to_string(number));
    }
    return slots[number];
}

// The slot of a file number that must be open.
Slot& openSlot(int number) {
    Slot& slot = slotOf(number);
    if (slot.mode == Mode::closed) {
        RunError::raise(RunError::Kind::badFileNumber, std::to_string(number));
    }
    return slot;
}

// The slot of a file number that must not be open yet.
Slot& freeSlot(int number) {
    Slot& slot = slotOf(number);
    if (slot.mode != Mode::closed) {
        RunError::raise(RunError::Kind::fileAlreadyOpen, slot.dosName);
    }
    return slot;
}

// True for a slot that reads from a host descriptor.
bool isFile(const Slot& slot) {
    return slot.device == Device::none || slot.device == Device::serial;
}

// Writes bytes at offset (or at the file position when offset is negative); 0 or errno.
int writeBytes(int descriptor, std::string_view bytes, long long offset) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t size = bytes.size() - written;
        const ssize_t count =
            offset < 0 ? SystemCalls::calls.write(descriptor, bytes.data() + written, size)
                       : SystemCalls::calls.pwrite(
                             descriptor, bytes.data() + written, size,
                             static_cast<off_t>(offset + static_cast<long long>(written)));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return ENOSPC;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// Reads up to size bytes at offset, as many as the file holds; -1 with errno on failure.
// Where the file is known to be a regular file, a short read is its end (no read more).
long long readAt(int descriptor, char* buffer, std::size_t size, long long offset,
                 bool regularFile = false) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::pread(descriptor, buffer + got, size - got,
                                      static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
        if (regularFile) {
            break;
        }
    }
    return static_cast<long long>(got);
}

// Writes bytes where the slot sends them: the device, or a host file at its file position.
void writeOut(const Slot& slot, std::string_view bytes) {
    switch (slot.device) {
    case Device::nul:
        return;
    case Device::printer:
        Printer::write(bytes, slot.dosName);
        return;
    case Device::console:
        if (screenOfCon != nullptr) {
            screenOfCon->Print(bytes);
        }
        return;
    case Device::none:
    case Device::serial:
        if (const int error = writeBytes(slot.descriptor, bytes, -1)) {
            RunError::raiseFromErrno(error, slot.dosName);
        }
        return;
    }
}

// Sends what waits in an output slot to its file or device.
void flush(Slot& slot) {
    if (slot.pending.empty()) {
        return;
    }
    std::string bytes;
    bytes.swap(slot.pending);
    writeOut(slot, bytes);
}

// Opens a serial port's device node; a port the host does not have is named as such.
int openSerial(const HostNames::Resolved& resolved, std::string_view name, int flags) {
    const int descriptor =
        ::open(resolved.hostPath.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EIO) {
            RunError::raise(RunError::Kind::deviceUnavailable, name);
        }
        RunError::raiseFromErrno(error, name);
    }
    // Non-blocking only so that the open does not wait for a carrier.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// Refuses a descriptor that names a directory.
void refuseDirectory(int descriptor, std::string_view name) {
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        RunError::raise(RunError::Kind::accessError, name);
    }
}

// After an open with O_NOFOLLOW failed with error: a symbolic link at the name ends the run
// as an existing name that is no file of ours ("File exists").
void refuseLink(int error, const std::string& hostPath, std::string_view name) {
    struct stat status {};
    if (error == ELOOP && ::lstat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        RunError::raise(RunError::Kind::fileExists, name);
    }
    errno = error;
}

// Opens a host file with flags that create it when it is missing.
int openCreating(const HostNames::Resolved& resolved, int flags) {
    return ::open(resolved.hostPath.c_str(), flags, 0666);
}

// Opens name for output (emptied, or kept for appending), as a file or a device.
void openForOutput(int number, std::string_view name, bool append) {
    Slot& slot = freeSlot(number);
    // A file that is written is found only under exactly its name.
    const HostNames::Resolved resolved = HostNames::resolve(name, HostNames::Use::write);
    Slot fresh;
    fresh.dosName = std::string(name);
    fresh.device = resolved.device;
    if (resolved.device == Device::serial) {
        fresh.descriptor = openSerial(resolved, name, O_WRONLY);
    } else if (resolved.device == Device::none) {
        // A link at the name is never written through (O_NOFOLLOW): in a tree someone else
        // made it could reach any file, and a dangling one would have its target made.
        const int flags =
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        // Not blocking, so that a FIFO that nobody reads cannot hold the program in its open
        // (where Esc would go unheard): it is a device with nothing behind it, as a serial
        // port without one is. A file under another's lease refuses such an open; it is then
        // opened as any other, waiting for the lease to go.
        fresh.descriptor = openCreating(resolved, flags | O_NONBLOCK);
        if (fresh.descriptor < 0 && errno == EWOULDBLOCK) {
            fresh.descriptor = openCreating(resolved, flags);
        }
        if (fresh.descriptor < 0) {
            refuseLink(errno, resolved.hostPath, name);
            if (errno == ENXIO) {
                RunError::raise(RunError::Kind::deviceUnavailable, name);
            }
            RunError::raiseFromErrno(errno, name);
        }
        // Writes wait for a slow reader as they would to any file.
        ::fcntl(fresh.descriptor, F_SETFL, ::fcntl(fresh.descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    fresh.mode = Mode::output;
    fresh.pending.reserve(outputBufferSize);
    slot = std::move(fresh);
}

// Checks that a record call is made on a file open for records, and finds the record's offset.
long long recordOffset(Slot& slot, long long recordNumber) {
    if (slot.mode != Mode::record) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    if (recordNumber < 1 || recordNumber > (1LL << 40)) {
        RunError::raise(RunError::Kind::badRecordNumber, slot.dosName);
    }
    return (recordNumber - 1) * slot.recordLength;
}

// True when another byte of input is waiting in the buffer, reading more when it is empty.
bool inputWaiting(Slot& slot) {
    if (slot.inputPosition < slot.inputLength) {
        return true;
    }
    if (!isFile(slot)) {
        return false; // NUL and the console give no input: they are at their end at once
    }
    for (;;) {
        const ssize_t count = ::read(slot.descriptor, slot.input.data(), slot.input.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            RunError::raiseFromErrno(errno, slot.dosName);
        }
        slot.inputPosition = 0;
        slot.inputLength = static_cast<std::size_t>(count);
        return count > 0;
    }
}

// The slot of a file number that must be open for sequential input.
Slot& inputSlot(int number) {
    Slot& slot = openSlot(number);
    if (slot.mode != Mode::input) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    return slot;
}

// What a look at a host file found, from its status: what it is, which file it is, and for a
// file the state the replacement compares.
Status statusFrom(const struct stat& status) {
    const Kind kind = S_ISREG(status.st_mode)   ? Kind::file
                      : S_ISDIR(status.st_mode) ? Kind::directory
                                                : Kind::device;
    Status result{kind, static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    result.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    result.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    result.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    result.links = static_cast<std::uint64_t>(status.st_nlink);
    return result;
}

} // namespace

void openRecord(int number, std::string_view name, int recordLength) {
    Slot& slot = freeSlot(number);
    if (recordLength < 1) {
        RunError::raise(RunError::Kind::badRecordLength, name);
    }
    const HostNames::Resolved resolved = HostNames::resolve(name);
    Slot fresh;
    fresh.dosName = std::string(name);
    fresh.device = resolved.device;
    fresh.recordLength = recordLength;
    if (resolved.device == Device::serial) {
        fresh.descriptor = openSerial(resolved, name, O_RDWR);
    } else if (resolved.device == Device::none) {
        fresh.descriptor = openCreating(resolved, O_RDWR | O_CREAT | O_CLOEXEC);
        if (fresh.descriptor < 0) {
            const int error = errno;
            if (error != EACCES && error != EPERM && error != EROFS) {
                RunError::raiseFromErrno(error, name);
            }
            // A file that may only be read is still there to read.
            fresh.descriptor = ::open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fresh.descriptor < 0) {
                RunError::raiseFromErrno(error, name);
            }
            fresh.readOnly = true;
            refuseDirectory(fresh.descriptor, name);
        }
    }
    fresh.mode = Mode::record;
    fresh.window = std::move(slot.window);
    slot = std::move(fresh);
}

Opened openListedFile(const std::string& hostPath, std::string_view name, bool mayWait,
                      const Status* known) {
    // Not blocking, so that a FIFO put where the listing saw a file does not hold the run;
    // a file's reads are the same either way. A file under another's lease refuses such an
    // open: it is then opened as any other, waiting for the lease to go.
    int descriptor = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && errno == EWOULDBLOCK) {
        if (!mayWait) {
            Opened waiting;
            waiting.wouldWait = true;
            return waiting;
        }
        descriptor = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat status {};
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
            return {};
        }
        // A directory that may not be read is passed over like any other directory.
        if (::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return {{Kind::directory, static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino)}};
        }
        RunError::raiseFromErrno(error, name);
    }
    if (known != nullptr) {
        return {*known, descriptor};
    }
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        RunError::raiseFromErrno(error, name);
    }
    const Status reached = statusFrom(status);
    if (reached.kind != Kind::file) {
        ::close(descriptor);
        return {reached};
    }
    return {reached, descriptor};
}

long long readOpened(int descriptor, char* buffer, std::size_t size, long long offset) {
    return readAt(descriptor, buffer, size, offset, true);
}

Status statusOfDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return {};
    }
    return statusFrom(status);
}

void closeOpened(int descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

Status openListed(int number, const std::string& hostPath, std::string_view name,
                  int recordLength) {
    Slot& slot = freeSlot(number);
    const Opened opened = openListedFile(hostPath, name);
    if (opened.descriptor < 0) {
        return opened.status;
    }
    Slot fresh;
    fresh.dosName = std::string(name);
    fresh.recordLength = recordLength;
    fresh.descriptor = opened.descriptor;
    fresh.readOnly = true;
    fresh.regularFile = true;
    fresh.mode = Mode::record;
    fresh.window = std::move(slot.window);
    slot = std::move(fresh);
    return opened.status;
}

long long length(int number) {
    Slot& slot = openSlot(number);
    if (slot.device != Device::none) {
        return 0;
    }
    struct stat status {};
    if (::fstat(slot.descriptor, &status) != 0) {
        RunError::raiseFromErrno(errno, slot.dosName);
    }
    return static_cast<long long>(status.st_size) + static_cast<long long>(slot.pending.size());
}

int getRecord(int number, long long recordNumber, char* buffer) {
    Slot& slot = openSlot(number);
    const long long offset = recordOffset(slot, recordNumber);
    const auto size = static_cast<std::size_t>(slot.recordLength);
    long long got = 0;
    if (slot.device == Device::none) {
        const long long windowEnd = slot.windowStart + static_cast<long long>(slot.windowLength);
        if (slot.windowValid && offset >= slot.windowStart &&
            (offset + slot.recordLength <= windowEnd || slot.windowAtEnd)) {
            got = std::max(0LL, std::min<long long>(slot.recordLength, windowEnd - offset));
            std::memcpy(buffer, slot.window.data() + (offset - slot.windowStart),
                        static_cast<std::size_t>(got));
        } else {
            got = readAt(slot.descriptor, buffer, size, offset);
            if (got < 0) {
                RunError::raiseFromErrno(errno, slot.dosName);
            }
        }
    } else if (slot.device == Device::serial) {
        const ssize_t count = ::read(slot.descriptor, buffer, size);
        if (count < 0) {
            RunError::raiseFromErrno(errno, slot.dosName);
        }
        got = count;
    }
    std::memset(buffer + got, 0, size - static_cast<std::size_t>(got));
    return static_cast<int>(got);
}

std::string_view getRecords(int number, long long recordNumber, long long count) {
    Slot& slot = openSlot(number);
    const long long offset = recordOffset(slot, recordNumber);
    if (slot.device != Device::none || count < 1) {
        return {};
    }
    // The window holds what one call asks for; a gigabyte is more than any caller needs.
    if (count > (1LL << 30) / slot.recordLength) {
        RunError::raise(RunError::Kind::outOfMemory, slot.dosName);
    }
    const long long wanted = count * slot.recordLength;
    const long long windowEnd = slot.windowStart + static_cast<long long>(slot.windowLength);
    const bool covered =
        slot.windowValid && offset >= slot.windowStart &&
        (offset + wanted <= windowEnd || (slot.windowAtEnd && offset <= windowEnd));
    if (!covered) {
        const std::size_t size =
            std::max<std::size_t>(recordWindowSize, static_cast<std::size_t>(wanted));
        if (slot.window.size() < size) {
            slot.window.resize(size);
        }
        const long long got =
            readAt(slot.descriptor, slot.window.data(), size, offset, slot.regularFile);
        if (got < 0) {
            slot.windowValid = false;
            RunError::raiseFromErrno(errno, slot.dosName);
        }
        slot.windowStart = offset;
        slot.windowLength = static_cast<std::size_t>(got);
        slot.windowAtEnd = static_cast<std::size_t>(got) < size;
        slot.windowValid = true;
    }
    const long long available =
        slot.windowStart + static_cast<long long>(slot.windowLength) - offset;
    return std::string_view(slot.window.data() + (offset - slot.windowStart),
                            static_cast<std::size_t>(std::min(wanted, available)));
}

void putRecord(int number, long long recordNumber, const char* buffer) {
    Slot& slot = openSlot(number);
    const long long offset = recordOffset(slot, recordNumber);
    const std::string_view bytes(buffer, static_cast<std::size_t>(slot.recordLength));
    if (slot.device != Device::none) {
        // A device has no positions: records go out in the order they are put.
        writeOut(slot, bytes);
        return;
    }
    if (slot.readOnly) {
        RunError::raise(RunError::Kind::permissionDenied, slot.dosName);
    }
    slot.windowValid = false;
    if (const int error = writeBytes(slot.descriptor, bytes, offset)) {
        RunError::raiseFromErrno(error, slot.dosName);
    }
}

void openInput(int number, std::string_view name) {
    Slot& slot = freeSlot(number);
    const HostNames::Resolved resolved = HostNames::resolve(name);
    Slot fresh;
    fresh.dosName = std::string(name);
    fresh.device = resolved.device;
    if (resolved.device == Device::printer) {
        RunError::raise(RunError::Kind::badFileMode, name);
    }
    if (resolved.device == Device::serial) {
        fresh.descriptor = openSerial(resolved, name, O_RDONLY);
    } else if (resolved.device == Device::none) {
        fresh.descriptor = ::open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fresh.descriptor < 0) {
            RunError::raiseFromErrno(errno, name);
        }
        refuseDirectory(fresh.descriptor, name);
    }
    fresh.input.resize(inputBufferSize);
    fresh.mode = Mode::input;
    slot = std::move(fresh);
}

bool atEnd(int number) {
    return !inputWaiting(inputSlot(number));
}

std::string readItem(int number) {
    Slot& slot = inputSlot(number);
    while (inputWaiting(slot)) {
        const char character = slot.input[slot.inputPosition];
        if (character != ' ' && character != '\t' && character != '\n') {
            break;
        }
        ++slot.inputPosition;
    }
    std::string item;
    while (inputWaiting(slot)) {
        const char character = slot.input[slot.inputPosition++];
        if (character == ',') {
            break;
        }
        if (character == '\r') {
            if (inputWaiting(slot) && slot.input[slot.inputPosition] == '\n') {
                ++slot.inputPosition;
            }
            break;
        }
        item += character;
    }
    while (!item.empty() && item.back() == ' ') {
        item.pop_back();
    }
    return item;
}

Status statusOf(std::string_view name) {
    HostNames::Resolved resolved;
    try {
        resolved = HostNames::resolve(name);
    } catch (const RunError::Failure& failure) {
        // A directory on the way that is not there means no such file; a directory that
        // cannot be read is an error, never a reason to pass the file over.
        if (failure.errorNumber != 0 && failure.errorNumber != ENOENT &&
            failure.errorNumber != ENOTDIR) {
            throw;
        }
        return {};
    }
    if (resolved.device != Device::none) {
        return {Kind::device, 0, 0};
    }
    struct stat status {};
    if (!resolved.exists || ::stat(resolved.hostPath.c_str(), &status) != 0) {
        return {};
    }
    // A FIFO or a device node reached through a link is no file to read.
    return statusFrom(status);
}

Status statusOfPath(const std::string& hostPath) {
    struct stat status {};
    if (::stat(hostPath.c_str(), &status) != 0) {
        return {};
    }
    return statusFrom(status);
}

Status statusOfOpen(int number) {
    struct stat status {};
    if (!isOpen(number) || slots[number].device != Device::none || slots[number].descriptor < 0 ||
        ::fstat(slots[number].descriptor, &status) != 0) {
        return {};
    }
    return statusFrom(status);
}

std::string readLine(int number) {
    Slot& slot = inputSlot(number);
    std::string line;
    while (inputWaiting(slot)) {
        const char character = slot.input[slot.inputPosition++];
        if (character == '\r') {
            if (inputWaiting(slot) && slot.input[slot.inputPosition] == '\n') {
                ++slot.inputPosition;
            }
            break;
        }
        line += character;
    }
    return line;
}

void openOutput(int number, std::string_view name) {
    openForOutput(number, name, false);
}

void openAppend(int number, std::string_view name) {
    openForOutput(number, name, true);
}

void writeTextLine(int number, std::string_view text) {
    Slot& slot = openSlot(number);
    if (slot.mode != Mode::output) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    if (slot.device == Device::console) {
        // The console device writes on the screen grid like any other console write.
        flush(slot);
        if (screenOfCon != nullptr) {
            screenOfCon->PrintLine(text);
        }
        return;
    }
    slot.pending.append(text);
    // A print job keeps the printer's line ends; a file is a Linux text file.
    slot.pending.append(slot.device == Device::none || slot.device == Device::nul ? "\n" : "\r\n");
    if (slot.pending.size() >= outputBufferSize) {
        flush(slot);
    }
}

void writeTextLineNow(int number, std::string_view text) {
    writeTextLine(number, text);
    flush(openSlot(number));
}

void write(int number, std::string_view bytes) {
    Slot& slot = openSlot(number);
    if (slot.mode != Mode::output) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    if (slot.device == Device::console) {
        flush(slot);
        if (screenOfCon != nullptr) {
            screenOfCon->Print(bytes);
        }
        return;
    }
    slot.pending.append(bytes);
    if (slot.pending.size() >= outputBufferSize) {
        flush(slot);
    }
}

void useScreen(Console* screen) {
    screenOfCon = screen;
}

void close(int number) {
    Slot& slot = slotOf(number);
    if (slot.mode == Mode::closed) {
        return;
    }
    Slot closing = std::move(slot);
    slot = Slot{};
    // The record window outlives the file, so the next file read under this number does not
    // pay for a fresh, zero-filled one.
    slot.window = std::move(closing.window);
    int error = 0;
    try {
        if (closing.mode == Mode::output) {
            flush(closing);
        }
    } catch (...) {
        if (closing.descriptor >= 0) {
            ::close(closing.descriptor);
        }
        throw;
    }
    if (closing.descriptor >= 0 && ::close(closing.descriptor) != 0 && errno != EINTR) {
        error = errno;
    }
    // A delayed write error shows up only at the close; it is as much a failure as any other.
    if (error != 0 && closing.mode != Mode::input) {
        RunError::raiseFromErrno(error, closing.dosName);
    }
}

void closeAll() {
    // Every file is closed even when one of them fails; the first failure is then reported.
    std::optional<RunError::Failure> firstFailure;
    for (int number = 1; number <= highestNumber; ++number) {
        try {
            close(number);
        } catch (const RunError::Failure& failure) {
            if (!firstFailure) {
                firstFailure = failure;
            }
        }
    }
    if (firstFailure) {
        throw *firstFailure;
    }
}

void remove(std::string_view name) {
    const HostNames::Resolved resolved = HostNames::resolve(name, HostNames::Use::write);
    if (resolved.device != Device::none) {
        RunError::raise(RunError::Kind::accessError, name);
    }
    struct stat status {};
    if (::lstat(resolved.hostPath.c_str(), &status) != 0) {
        RunError::raiseFromErrno(errno, name);
    }
    if (S_ISDIR(status.st_mode)) {
        RunError::raise(RunError::Kind::accessError, name);
    }
    if (::unlink(resolved.hostPath.c_str()) != 0) {
        RunError::raiseFromErrno(errno, name);
    }
}

bool isOpen(int number) {
    return number >= 1 && number <= highestNumber && slots[number].mode != Mode::closed;
}

int writeAll(int descriptor, std::string_view bytes) {
    return writeBytes(descriptor, bytes, -1);
}

int copyAll(int source, int target, std::uint64_t& copied) {
    copied = 0;
    // The errors that say the kernel cannot copy between these two files (another file
    // system, an old kernel), not that the copy failed.
    const auto noKernelCopy = [](int error) {
        return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
    };
    // A file system that shares blocks between files copies a whole file at once.
    struct stat status {};
    if (::lseek(source, 0, SEEK_CUR) == 0 && ::lseek(target, 0, SEEK_CUR) == 0 &&
        SystemCalls::calls.fstat(source, &status) == 0 &&
        SystemCalls::calls.ficlone(target, source) == 0) {
        const off_t end = static_cast<off_t>(status.st_size);
        if (::lseek(source, end, SEEK_SET) != end || ::lseek(target, end, SEEK_SET) != end) {
            return errno;
        }
        copied = static_cast<std::uint64_t>(status.st_size);
        // Anything the source gained meanwhile is copied on as usual.
    }
    bool kernel = true;
    std::vector<char> buffer;
    for (;;) {
        constexpr std::size_t size = 8 * 1024 * 1024;
        ssize_t count = 0;
        if (kernel) {
            count = SystemCalls::calls.copyFileRange(source, target, size);
            if (count < 0 && noKernelCopy(errno)) {
                kernel = false;
                continue;
            }
        } else {
            buffer.resize(1024 * 1024);
            count = SystemCalls::calls.read(source, buffer.data(), buffer.size());
            if (count > 0) {
                if (const int error = writeBytes(
                        target, std::string_view(buffer.data(), static_cast<std::size_t>(count)),
                        -1)) {
                    return error;
                }
            }
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        copied += static_cast<std::uint64_t>(count);
    }
}

} // namespace Files
