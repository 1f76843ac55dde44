// The frame pace of the poll between two files, on a clock the test steps.
#include "host/FramePace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(FramePace, SendsAtMostOnceAFrameOnTheClockHandedIn) {
    FramePace::Clock::time_point now{};
    now += 1h; // far from the clock's zero, where nothing was sent yet
    FramePace pace([&now] { return now; });

    // Never sent: due at once, whatever the time.
    EXPECT_TRUE(pace.due());
    pace.sent();
    EXPECT_FALSE(pace.due());
    now += 16ms; // a frame at 60 a second is 16.67 ms
    EXPECT_FALSE(pace.due());
    now += 700us;
    EXPECT_TRUE(pace.due());
    // Each send starts the frame afresh; a clock that stands still never makes it due.
    pace.sent();
    EXPECT_FALSE(pace.due());
    EXPECT_FALSE(pace.due());
    now += FramePace::frame;
    EXPECT_TRUE(pace.due());
}

} // namespace
