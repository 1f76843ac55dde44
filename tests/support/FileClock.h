// The file system's own clock, as tests that change a file need it: a change made after
// waitForNextTick is stamped later than anything the file already bears, so a check that
// compares change times sees it, however coarse the file system's clock is.
#pragma once

#include <filesystem>

namespace FileClock {

// Returns once a file made now beside path would bear a later change time than path does;
// waits on that state (a probe file beside it, looked at again and again), never on a fixed
// time. Fails the test after a few seconds.
void waitForNextTick(const std::filesystem::path& path);

} // namespace FileClock
