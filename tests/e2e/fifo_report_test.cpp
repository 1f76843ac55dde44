// A FIFO typed at "Output to", through the real binary: with nobody reading it the run ends at
// once with one line and status 1 (the open never waits, so nothing holds the program where
// Esc goes unheard); with a reader (a cat in the background) the report goes to that reader;
// with a reader that stops reading, Esc still ends the run, and the reader that comes back
// gets every line the run wrote.
#include "support/FormAnswers.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Types the form of a search for GOSUB in *.bas with the report to output.
void answerForm(Tmux::Session& session, const std::string& output) {
    FormAnswers::answerSearch(session, {"*.bas", "GOSUB", "", output});
}

// True while the process sleeps in an open (a FIFO's open for reading waits for a writer).
bool sleepingInOpen(pid_t pid) {
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
        return false;
    }
    const int call = std::atoi(readWholeFile("/proc/" + std::to_string(pid) + "/syscall").c_str());
    return call == SYS_openat || call == SYS_open;
}

TEST(FifoReportEndToEnd, AFifoNobodyReadsEndsTheRunAtOnceWithOneLine) {
    Tmux::Session session;
    session.writeFile("main.bas", "10 GOSUB 100\r\n");
    ASSERT_EQ(::mkfifo((session.directory() / "out.fifo").c_str(), 0600), 0);
    session.start();
    answerForm(session, "out.fifo");
    const auto typed = std::chrono::steady_clock::now();
    // An open that waited for a reader would never end: the wait is far shorter than the
    // harness's.
    EXPECT_EQ(session.waitForExit(std::chrono::seconds(3)), 1);
    std::printf("[ took  ] %lld ms from the last Enter to the exit\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - typed)
                                           .count()));
    const std::vector<std::string> lines = session.lines();
    bool named = false;
    for (const std::string& line : lines) {
        named = named || line == "scrivora: Device unavailable: out.fifo";
    }
    EXPECT_TRUE(named) << "no error line on the screen";
    EXPECT_TRUE(session.terminalRestored());
    struct stat status {};
    ASSERT_EQ(::stat((session.directory() / "out.fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
}

TEST(FifoReportEndToEnd, AFifoWithAReaderGetsTheReport) {
    Tmux::Session session;
    session.writeFile("main.bas", "10 GOSUB 100\r\n20 PRINT\r\n30 GOSUB 200\r\n");
    const std::string fifo = (session.directory() / "out.fifo").string();
    const std::string received = (session.directory().parent_path() / "received.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader: a cat that copies the FIFO into a file beside the program's directory.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const int out = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execlp("cat", "cat", fifo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The FIFO has a reader once cat waits in its open for a writer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sleepingInOpen(reader) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(sleepingInOpen(reader)) << "cat never opened the FIFO";
    session.start();
    answerForm(session, "out.fifo");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string report = readWholeFile(received);
    EXPECT_NE(report.find("Search for: GOSUB"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\nmain\\.bas +1 +3\n"))) << report;
}

// The report with the date and the time of its header cut off.
std::string withoutStamps(const std::string& report) {
    return std::regex_replace(report, std::regex("[0-9]{2}[-:][0-9]{2}[-:][0-9]{2,4}\n"),
                              "<stamp>\n");
}

// A reader that takes the report's first bytes and then stops with the pipe full: the run
// waits for it without blocking, Esc ends the run as Esc between two files does (status 0,
// the terminal given back), and the reader that resumes gets whole lines, the report as a run
// to a file writes it, up to where Esc ended it.
TEST(FifoReportEndToEnd, EscEndsARunWhoseReaderStoppedAndTheReaderGetsEveryLineWritten) {
    Tmux::Session session;
    // Enough hit lines for a report far larger than a pipe holds.
    for (int f = 0; f < 30; ++f) {
        std::string text;
        for (int k = 1; k <= 600; ++k) {
            text += std::to_string(k * 10) + " GOSUB " + std::to_string(f) + "\r\n";
        }
        session.writeFile("f" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".bas", text);
    }
    const std::string fifo = (session.directory() / "out.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is this test: the FIFO open for reading before the program opens it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    session.start();
    answerForm(session, "out.fifo");
    // A little is read: the first bytes of the header.
    std::string received;
    char buffer[65536];
    pollfd watched{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 10000), 1) << "nothing came through the FIFO";
    const ssize_t first = ::read(reader, buffer, 100);
    ASSERT_GT(first, 0);
    received.append(buffer, static_cast<std::size_t>(first));
    // Then the reader stops, and the pipe fills up: less room left in it than a page.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 4096);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int waiting = 0;
    while (waiting < capacity - 4096 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        ASSERT_EQ(::ioctl(reader, FIONREAD, &waiting), 0);
    }
    ASSERT_GE(waiting, capacity - 4096) << "the pipe never filled";
    session.sendKeys({"Escape"});
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(session.waitForExit(std::chrono::seconds(3)), 0);
    std::printf("[ took  ] %lld ms from Esc to the exit\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - pressed)
                                           .count()));
    EXPECT_TRUE(session.terminalRestored());
    // The reader comes back and reads to the end: the program has closed the FIFO.
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    for (ssize_t count = 0; (count = ::read(reader, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(reader);

    // The same run to a file: the whole report, which the reader's is the start of.
    Tmux::Session whole;
    for (int f = 0; f < 30; ++f) {
        const std::string name = "f" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".bas";
        whole.writeFile(name, session.readFile(name));
    }
    whole.start();
    answerForm(whole, "whole.txt");
    ASSERT_EQ(whole.waitForExit(), 0);
    const std::string full = withoutStamps(whole.readFile("whole.txt"));
    const std::string got = withoutStamps(received);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n') << "a line was cut off";
    EXPECT_GT(got.size(), static_cast<std::size_t>(waiting));
    EXPECT_LT(got.size(), full.size()) << "Esc did not end the run";
    EXPECT_EQ(full.substr(0, got.size()), got);
}

} // namespace
