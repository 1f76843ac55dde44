// The report's lines held and written in blocks: many lines in one write, none held longer
// than a tenth of a second, and what is held written also on the way to an end by a signal
// (TerminalSignals' held output). Only for a report on disk: a FIFO or device takes its
// lines one by one as before.
#pragma once

#include "host/TerminalSignals.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class ReportBlocks {
  public:
    // Lines are sent once they have been held this long; the report promises a tenth of a
    // second, and the run looks at the clock once per file.
    static constexpr std::chrono::milliseconds holdLimit{50};
    static constexpr std::size_t capacity = 64 * 1024;

    ReportBlocks();
    ~ReportBlocks();
    ReportBlocks(const ReportBlocks&) = delete;
    ReportBlocks& operator=(const ReportBlocks&) = delete;

    // Writes into descriptor from now on (name is what a failure names); -1 writes nothing
    // and holds nothing.
    void attach(int descriptor, std::string_view name);
    // Sends what is held and writes no more.
    void detach();
    bool attached() const { return output.descriptor >= 0; }

    // Holds bytes, whole lines, to be written in order after what is held already.
    void add(std::string_view bytes);
    // Writes what is held.
    void send();
    // Writes what is held once its first byte has been held for holdLimit.
    void sendIfDue();
    bool holds() const { return output.length.load(std::memory_order_relaxed) != 0; }

  private:
    void writeAll(const char* bytes, std::size_t length);

    std::unique_ptr<char[]> storage;
    TerminalSignals::HeldOutput output;
    std::string name;
    std::chrono::steady_clock::time_point firstHeld;
};
