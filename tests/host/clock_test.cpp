/*
 * Reads the host time before and after the two Clock calls and compares their strings only when
 * both readings fall in the same second, formatting that second as local time to get the expected
 * text; otherwise it tries again.
 */
#include "host/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Clock, DateAndTimeAreTheLocalOnesInTheReportForms) {
    // Taken twice around the calls, so a second (or midnight) passing in between is harmless.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string date = Clock::date();
        const std::string time = Clock::time();
        const std::time_t after = std::time(nullptr);
        if (before != after) {
            continue;
        }
        std::tm local{};
        localtime_r(&before, &local);
        char expectedDate[48];
        char expectedTime[48];
        std::strftime(expectedDate, sizeof expectedDate, "%m-%d-%Y", &local);
        std::strftime(expectedTime, sizeof expectedTime, "%H:%M:%S", &local);
        EXPECT_EQ(date, expectedDate);
        EXPECT_EQ(time, expectedTime);
        return;
    }
    // Reached only when all three attempts saw the second change.
    FAIL() << "the clock never stood still for a second";
}

} // namespace
