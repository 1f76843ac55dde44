#include "files/FileSlot.h"

#include "files/FileTable.h"
#include "files/Files.h"
#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

using HostNames::Device;

namespace {

// Writes bytes to a FIFO or device that does not wait: while it takes no more, its slot's
// wait decides between waiting on and giving up.
void writeWaiting(const Slot& slot, std::string_view bytes) {
    std::size_t written = 0;
    for (;;) {
        std::size_t taken = 0;
        const int error = writeTaken(slot.descriptor, bytes.substr(written), taken);
        written += taken;
        if (error == 0) {
            return;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            RunError::raiseFromErrno(error, slot.dosName);
        }
        if (!slot.writeWait->untilWritable(slot.descriptor)) {
            throw WriteGivenUp{};
        }
    }
}

} // namespace

// True for a slot that reads from a host descriptor.
bool isFile(const Slot& slot) {
    return slot.device == Device::none || slot.device == Device::serial;
}

// Writes bytes where the slot sends them: the device, or a host file at its file position.
void writeOut(const Slot& slot, std::string_view bytes, const Devices& devices) {
    switch (slot.device) {
    case Device::nul:
        return;
    case Device::printer:
        if (devices.printJob == nullptr) {
            RunError::raise(RunError::Kind::deviceUnavailable, slot.dosName);
        }
        devices.printJob->write(bytes, slot.dosName);
        return;
    case Device::console:
        if (devices.screen == nullptr) {
            RunError::raise(RunError::Kind::deviceUnavailable, slot.dosName);
        }
        devices.screen->Print(bytes);
        return;
    case Device::none:
    case Device::serial:
        if (slot.writeWait != nullptr) {
            writeWaiting(slot, bytes);
            return;
        }
        if (const int error = writeAt(slot.descriptor, bytes, -1)) {
            RunError::raiseFromErrno(error, slot.dosName);
        }
        return;
    }
}

// Sends what waits in an output slot to its file or device.
void flush(Slot& slot, const Devices& devices) {
    if (slot.pending.empty()) {
        return;
    }
    std::string bytes;
    bytes.swap(slot.pending);
    writeOut(slot, bytes, devices);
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

// An open slot that must be open for sequential input.
Slot& inputSlot(Slot& slot) {
    if (slot.mode != Mode::input) {
        RunError::raise(RunError::Kind::badFileMode, slot.dosName);
    }
    return slot;
}

} // namespace Files
