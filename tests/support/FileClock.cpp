/*
 * Rewrites a probe file until its change time has passed the one noted for the path at the start.
 */
#include "support/FileClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

namespace FileClock {

namespace {

bool later(const struct timespec& a, const struct timespec& b) {
    // Nanoseconds decide only within the same second: 5 s 0 ns is later than 4 s 900 ns.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

void waitForNextTick(const std::filesystem::path& path) {
    struct stat noted {};
    ASSERT_EQ(::stat(path.c_str(), &noted), 0) << path;
    // Kept in the same directory so that both stamps normally come from one file system's clock.
    const std::filesystem::path probe = path.parent_path() / ".file-clock-probe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::ofstream(probe, std::ios::trunc) << 'x';
        struct stat seen {};
        ASSERT_EQ(::stat(probe.c_str(), &seen), 0) << probe;
        // Strictly later, since an equal stamp could not be told from no change.
        if (later(seen.st_ctim, noted.st_ctim)) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the file system's clock did not move past " << path;
    }
    std::filesystem::remove(probe);
}

} // namespace FileClock
