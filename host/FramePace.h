// How often the poll between two files may send the grid to the terminal: at most once a
// frame, 60 a second, so that a run over thousands of small files does not spend its time
// on the terminal. The time comes from a clock the owner hands in, so tests can step it.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

class FramePace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration frame = std::chrono::microseconds(1000000 / 60);

    explicit FramePace(std::function<Clock::time_point()> now = Clock::now) : now(std::move(now)) {}

    // True when a frame has passed since the grid was last sent, or it never was.
    bool due() const;

    // Notes that the grid was sent now.
    void sent();

  private:
    std::function<Clock::time_point()> now;
    Clock::time_point lastSent{};
    bool everSent = false;
};
