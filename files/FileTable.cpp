// The numbered file table: files known by small fixed numbers, with their buffers, record
// windows and devices; one table per owner (the run, the settings, a reader), none shared.
#include "files/FileTable.h"

#include "files/FileSlot.h"
#include "files/Files.h"
#include "host/Console.h"
#include "host/HostNames.h"
#include "host/Printer.h"
#include "host/RunError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Files {

using HostNames::Device;

Table::Table(Printer::Job* printJob, Console* screen)
    : slots(std::make_unique<Slot[]>(highestNumber + 1)), devices{printJob, screen} {}

Table::~Table() {
    for (int number = 1; number <= highestNumber; ++number) {
        if (slots[number].descriptor >= 0) {
            ::close(slots[number].descriptor);
        }
    }
}

// The slot of a file number; a number outside 1 to highestNumber is an error.
Slot& Table::slotOf(int number) {
    if (number < 1 || number > highestNumber) {
        RunError::raise(RunError::Kind::badFileNumber, std::to_string(number));
    }
    return slots[number];
}

// The slot of a file number that must be open.
Slot& Table::openSlot(int number) {
    Slot& slot = slotOf(number);
    if (slot.mode == Mode::closed) {
        RunError::raise(RunError::Kind::badFileNumber, std::to_string(number));
    }
    return slot;
}

// The slot of a file number that must not be open yet.
Slot& Table::freeSlot(int number) {
    Slot& slot = slotOf(number);
    if (slot.mode != Mode::closed) {
        RunError::raise(RunError::Kind::fileAlreadyOpen, slot.dosName);
    }
    return slot;
}

// Opens name for output (emptied, or kept for appending), as a file or a device.
void Table::openForOutput(int number, std::string_view name, bool append) {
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
        // Writes to a FIFO or device wait for a slow reader in the table's wait, where the
        // user may give up; without one, and for a file, as they would to any file.
        struct stat status {};
        const bool pipe = ::fstat(fresh.descriptor, &status) == 0 &&
                          (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode));
        if (pipe && writeWait != nullptr) {
            fresh.writeWait = writeWait;
        } else {
            ::fcntl(fresh.descriptor, F_SETFL, ::fcntl(fresh.descriptor, F_GETFL) & ~O_NONBLOCK);
        }
    }
    fresh.mode = Mode::output;
    fresh.pending.reserve(outputBufferSize);
    slot = std::move(fresh);
}

void Table::openRecord(int number, std::string_view name, int recordLength) {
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

Status Table::openListed(int number, const std::string& hostPath, std::string_view name,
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

long long Table::length(int number) {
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

int Table::getRecord(int number, long long recordNumber, char* buffer) {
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

std::string_view Table::getRecords(int number, long long recordNumber, long long count) {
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

void Table::putRecord(int number, long long recordNumber, const char* buffer) {
    Slot& slot = openSlot(number);
    const long long offset = recordOffset(slot, recordNumber);
    const std::string_view bytes(buffer, static_cast<std::size_t>(slot.recordLength));
    if (slot.device != Device::none) {
        // A device has no positions: records go out in the order they are put.
        writeOut(slot, bytes, devices);
        return;
    }
    if (slot.readOnly) {
        RunError::raise(RunError::Kind::permissionDenied, slot.dosName);
    }
    slot.windowValid = false;
    if (const int error = writeAt(slot.descriptor, bytes, offset)) {
        RunError::raiseFromErrno(error, slot.dosName);
    }
}

void Table::openInput(int number, std::string_view name) {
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

bool Table::atEnd(int number) {
    return !inputWaiting(inputSlot(openSlot(number)));
}

std::string Table::readItem(int number) {
    Slot& slot = inputSlot(openSlot(number));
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

Status Table::statusOfOpen(int number) {
    if (!isOpen(number) || slots[number].device != Device::none || slots[number].descriptor < 0) {
        return {};
    }
    return statusOfDescriptor(slots[number].descriptor);
}

std::string Table::readLine(int number) {
    Slot& slot = inputSlot(openSlot(number));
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

void Table::openOutput(int number, std::string_view name) {
    openForOutput(number, name, false);
}

void Table::openAppend(int number, std::string_view name) {
    openForOutput(number, name, true);
}

// The slot of an open output file; for the console device, what waits is written first and
// the screen it writes on is given.
Slot& Table::outputSlot(int number, Console*& screen) {
    Slot& slot = openSlot(number);
    if (slot.mode != Mode::output) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    screen = nullptr;
    if (slot.device == Device::console) {
        flush(slot, devices);
        if (devices.screen == nullptr) {
            RunError::raise(RunError::Kind::deviceUnavailable, slot.dosName);
        }
        screen = devices.screen;
    }
    return slot;
}

void Table::writeTextLine(int number, std::string_view text) {
    Console* screen = nullptr;
    Slot& slot = outputSlot(number, screen);
    if (screen != nullptr) {
        // The console device writes on the screen grid like any other console write.
        screen->PrintLine(text);
        return;
    }
    slot.pending.append(text);
    // A print job keeps the printer's line ends; a file is a Linux text file.
    slot.pending.append(slot.device == Device::none || slot.device == Device::nul ? "\n" : "\r\n");
    if (slot.pending.size() >= outputBufferSize) {
        flush(slot, devices);
    }
}

void Table::writeTextLineNow(int number, std::string_view text) {
    writeTextLine(number, text);
    flush(openSlot(number), devices);
}

void Table::write(int number, std::string_view bytes) {
    Console* screen = nullptr;
    Slot& slot = outputSlot(number, screen);
    if (screen != nullptr) {
        screen->Print(bytes);
        return;
    }
    slot.pending.append(bytes);
    if (slot.pending.size() >= outputBufferSize) {
        flush(slot, devices);
    }
}

void Table::close(int number) {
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
            flush(closing, devices);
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

void Table::closeAll() {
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

int Table::fileDescriptor(int number) {
    if (statusOfOpen(number).kind != Kind::file) {
        return -1;
    }
    Slot& slot = slots[number];
    flush(slot, devices);
    return slot.descriptor;
}

bool Table::isOpen(int number) {
    return number >= 1 && number <= highestNumber && slots[number].mode != Mode::closed;
}

} // namespace Files
