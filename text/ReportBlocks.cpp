#include "text/ReportBlocks.h"

#include "files/Files.h"
#include "host/RunError.h"

#include <cstring>

ReportBlocks::ReportBlocks() : storage(new char[capacity]) {
    output.bytes = storage.get();
}

ReportBlocks::~ReportBlocks() {
    if (attached()) {
        TerminalSignals::holdOutput(nullptr);
    }
}

void ReportBlocks::attach(int descriptor, std::string_view fileName) {
    detach();
    if (descriptor < 0) {
        return;
    }
    output.descriptor = descriptor;
    output.length.store(0);
    output.ending.store(false);
    name.assign(fileName);
    TerminalSignals::holdOutput(&output);
}

void ReportBlocks::detach() {
    if (!attached()) {
        return;
    }
    send();
    TerminalSignals::holdOutput(nullptr);
    output.descriptor = -1;
}

void ReportBlocks::add(std::string_view bytes) {
    std::size_t length = output.length.load(std::memory_order_relaxed);
    if (length + bytes.size() > capacity) {
        send();
        length = output.length.load(std::memory_order_relaxed);
        if (length != 0) {
            return; // the program is ending by a signal, which writes what is held
        }
        if (bytes.size() > capacity) {
            const TerminalSignals::Deferred deferred;
            writeAll(bytes.data(), bytes.size());
            return;
        }
    }
    if (length == 0) {
        firstHeld = std::chrono::steady_clock::now();
    }
    std::memcpy(storage.get() + length, bytes.data(), bytes.size());
    // The bytes are in place before the length that a signal's end writes up to.
    output.length.store(length + bytes.size(), std::memory_order_release);
}

void ReportBlocks::send() {
    const std::size_t length = output.length.load(std::memory_order_relaxed);
    if (length == 0 || !attached()) {
        return;
    }
    // With the signals deferred on this thread, an end by a signal comes after the write, or
    // on another thread finds it in progress and waits for it.
    const TerminalSignals::Deferred deferred;
    output.writing.store(true);
    if (output.ending.load()) {
        output.writing.store(false);
        return;
    }
    struct Done {
        std::atomic<bool>& writing;
        ~Done() { writing.store(false); }
    } done{output.writing};
    writeAll(storage.get(), length);
    output.length.store(0);
}

void ReportBlocks::sendIfDue() {
    if (holds() && std::chrono::steady_clock::now() - firstHeld >= holdLimit) {
        send();
    }
}

void ReportBlocks::writeAll(const char* bytes, std::size_t length) {
    if (const int error = Files::writeAt(output.descriptor, std::string_view(bytes, length), -1);
        error != 0) {
        // What could not be written is not offered again.
        output.length.store(0);
        RunError::raiseFromErrno(error, name);
    }
}
