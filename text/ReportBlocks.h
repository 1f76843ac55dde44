// The report's lines held and written in blocks: many lines in one write, none held longer
// than a tenth of a second (a thread of its own writes what has been held long enough, also
// while the run's thread is busy or waits), and what is held written also on the way to an
// end by a signal (TerminalSignals' held output). Only for a report on disk: a FIFO or device
// takes its lines one by one as before.
#pragma once

#include "host/RunError.h"
#include "host/TerminalSignals.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class ReportBlocks {
  public:
    // Held bytes are written once the first of them has been held this long: half of what
    // the report promises, the rest left for a busy machine.
    static constexpr std::chrono::milliseconds holdLimit{50};
    static constexpr std::size_t capacity = 64 * 1024;

    ReportBlocks();
    // Writes nothing more: what is held is for detach (or a signal's end) to write.
    ~ReportBlocks();
    ReportBlocks(const ReportBlocks&) = delete;
    ReportBlocks& operator=(const ReportBlocks&) = delete;

    // Writes into descriptor from now on (name is what a failure names); -1 writes nothing
    // and holds nothing.
    void attach(int descriptor, std::string_view name);
    // Writes what is held and writes no more.
    void detach();
    bool attached() const { return output.descriptor >= 0; }

    // Holds bytes, whole lines, to be written in order after what is held already. A
    // failure of an earlier write of held bytes is raised here, or by send.
    void add(std::string_view bytes);
    // Writes what is held, now.
    void send();

  private:
    void sendLocked();
    void writeAll(const char* bytes, std::size_t length);
    void raiseFailure();
    void keepSending();
    void stopSending();

    std::unique_ptr<char[]> storage;
    TerminalSignals::HeldOutput output;
    std::string name;
    std::mutex mutex; // the held bytes, their time, the failure, the sender's state
    std::condition_variable held;
    std::chrono::steady_clock::time_point firstHeld;
    std::optional<RunError::Failure> failure; // of a write on the sender's thread
    bool stopping = false;
    std::thread sender; // started at the first bytes held
};
