#include "text/ReportBlocks.h"

#include "files/Files.h"

#include <cstring>
#include <system_error>

ReportBlocks::ReportBlocks() : storage(new char[capacity]) {
    output.bytes = storage.get();
}

ReportBlocks::~ReportBlocks() {
    stopSending();
    if (attached()) {
        TerminalSignals::holdOutput(nullptr);
    }
}

void ReportBlocks::attach(int descriptor, std::string_view fileName) {
    detach();
    if (descriptor < 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    output.descriptor = descriptor;
    output.length.store(0);
    output.ending.store(false);
    name.assign(fileName);
    failure.reset();
    TerminalSignals::holdOutput(&output);
}

void ReportBlocks::detach() {
    if (!attached()) {
        return;
    }
    stopSending();
    send();
    TerminalSignals::holdOutput(nullptr);
    const std::lock_guard<std::mutex> lock(mutex);
    output.descriptor = -1;
}

void ReportBlocks::add(std::string_view bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    raiseFailure();
    std::size_t length = output.length.load(std::memory_order_relaxed);
    if (length + bytes.size() > capacity) {
        sendLocked();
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
    std::memcpy(storage.get() + length, bytes.data(), bytes.size());
    // The bytes are in place before the length that a signal's end writes up to.
    output.length.store(length + bytes.size(), std::memory_order_release);
    if (length == 0) {
        firstHeld = std::chrono::steady_clock::now();
        if (!sender.joinable() && !stopping) {
            // The sender never takes the signals: an end by a signal is taken on the run's
            // thread, or waits for the sender's write.
            const TerminalSignals::Deferred deferred;
            try {
                sender = std::thread([this] { keepSending(); });
            } catch (const std::system_error&) {
                // Without a sender, held bytes wait for the next send.
            }
        }
        lock.unlock();
        held.notify_one();
    }
}

void ReportBlocks::send() {
    const std::lock_guard<std::mutex> lock(mutex);
    raiseFailure();
    sendLocked();
}

void ReportBlocks::sendLocked() {
    const std::size_t length = output.length.load(std::memory_order_relaxed);
    if (length == 0 || output.descriptor < 0) {
        return;
    }
    // With the signals deferred on this thread, an end by a signal comes after the write, or
    // on another thread finds it in progress and waits for it.
    const TerminalSignals::Deferred deferred;
    output.writing.store(true);
    struct Done {
        std::atomic<bool>& writing;
        ~Done() { writing.store(false); }
    } done{output.writing};
    if (output.ending.load()) {
        return;
    }
    writeAll(storage.get(), length);
    output.length.store(0);
}

void ReportBlocks::writeAll(const char* bytes, std::size_t length) {
    if (const int error = Files::writeAt(output.descriptor, std::string_view(bytes, length), -1);
        error != 0) {
        // What could not be written is not offered again.
        output.length.store(0);
        RunError::raiseFromErrno(error, name);
    }
}

void ReportBlocks::raiseFailure() {
    if (failure) {
        const RunError::Failure first = *failure;
        failure.reset();
        throw first;
    }
}

// The sender: writes held bytes once they have been held for holdLimit.
void ReportBlocks::keepSending() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (output.length.load(std::memory_order_relaxed) == 0 || failure) {
            held.wait(lock);
            continue;
        }
        const auto due = firstHeld + holdLimit;
        if (std::chrono::steady_clock::now() < due) {
            held.wait_until(lock, due);
            continue;
        }
        try {
            sendLocked();
        } catch (const RunError::Failure& failed) {
            failure = failed;
        }
    }
}

void ReportBlocks::stopSending() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    held.notify_all();
    if (sender.joinable()) {
        sender.join();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
}
