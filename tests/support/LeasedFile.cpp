/*
 * Uses a file lease to stop another process at its open of a file, and puts two keys into its
 * terminal before letting it go on.
 */
#include "support/LeasedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace LeasedFile {

void typeEscWhileHeldAt(Tmux::Session& session, const std::filesystem::path& path,
                        const std::function<void()>& start) {
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << path;
    // The lease break is told by a signal that is ignored unless handled.
    ASSERT_EQ(::fcntl(held, F_SETSIG, SIGURG), 0);
    // Must come before start, or the program could open the file unhindered. The kernel grants a
    // write lease only while nobody else has the file open.
    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // While a lease is being broken, F_GETLEASE gives the type it must drop to, so anything but
    // F_WRLCK means that another open has come.
    while (::fcntl(held, F_GETLEASE) == F_WRLCK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(::fcntl(held, F_GETLEASE), F_WRLCK) << "the run never came to " << path;
    // Typed while the program waits for the file; the lease goes once both keys are waiting.
    const std::string terminal =
        std::filesystem::read_symlink("/proc/" + std::to_string(session.programPid()) + "/fd/0");
    const int input = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(input, 0) << terminal;
    session.sendKeys({"x", "Escape"});
    int waiting = 0;
    // FIONREAD counts unread bytes without taking them: x and Esc are one byte each, hence 2. This
    // wait shares the 15 seconds with the one above.
    while (::ioctl(input, FIONREAD, &waiting) == 0 && waiting < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT rather than ASSERT, so that the lease is still given up below when the keys are
    // missing.
    EXPECT_EQ(waiting, 2) << "the keys did not reach the program's terminal";
    ::close(input);
    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_UNLCK), 0);
    ::close(held);
}

} // namespace LeasedFile
