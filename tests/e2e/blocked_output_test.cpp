// A signal that ends the program ends it promptly even when the terminal has stopped reading:
// the program runs on a pseudo-terminal of the test's own whose other side nobody reads, its
// buffer filled beforehand, so that the program's first output to the terminal blocks.
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// True while the process sleeps in a write to the terminal, or in a mode change that waits
// for the terminal's output to drain.
bool blockedOnTheTerminal(pid_t pid) {
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
        return false;
    }
    const int call = std::atoi(readWholeFile("/proc/" + std::to_string(pid) + "/syscall").c_str());
    return call == SYS_write || call == SYS_writev || call == SYS_ioctl;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(BlockedOutput, EndingSignalEndsTheProgramWithinASecondBySignal) {
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDirectory work;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string slaveName = ::ptsname(master);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
        const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        // Fill the terminal's output until it takes no more.
        const int filler = ::open(slaveName.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        // The kernel moves what was written on to the other side's read buffer a moment later,
        // making room again: the terminal is full once it has stayed unwritable for a while.
        const std::string block(4096, 'x');
        long filled = 0;
        for (;;) {
            for (ssize_t count = 0; (count = ::write(filler, block.data(), block.size())) > 0;) {
                filled += count;
            }
            ASSERT_EQ(errno, EAGAIN);
            pollfd output{filler, POLLOUT, 0};
            if (::poll(&output, 1, 200) == 0) {
                break;
            }
        }
        ::close(filler);
        ASSERT_GT(filled, 0);

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setsid();
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            if (::chdir(work.path().c_str()) != 0) {
                ::_exit(120);
            }
            ::setenv("TERM", "xterm", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::execl(SCRIVORA_BINARY, SCRIVORA_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto startWait = std::chrono::steady_clock::now();
        while (!blockedOnTheTerminal(pid) &&
               std::chrono::steady_clock::now() - startWait < std::chrono::seconds(15)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(blockedOnTheTerminal(pid)) << "the program never blocked on its output";

        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, signalNumber), 0);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end within 5 s";
        } else {
            EXPECT_LT(took.count(), 1000) << "it took " << took.count() << " ms";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
                << "status " << status << ": not ended by the signal";
        }
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_TRUE(sameModes(before, after)) << "the terminal modes were not given back";
        ::close(slave);
        ::close(master);
    }
}

} // namespace
