/*
 * Asks the print spooler about its queues through lpstat and reads what a test's jobs left in two
 * output files. A PrintSession takes a lock, waits until the queue is idle and notes the size of
 * both files. Later reads wait for idle again and start at those marks, so they leave out what
 * earlier sessions printed.
 */
#include "PrinterQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* queue = "scrivora-test";

// Where a CUPS client program lives: found in the usual places first, so that a test that
// narrows PATH (to hide the spooler from the program) can still ask the queue.
std::string programPath(const std::string& name) {
    for (const char* directory : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        const std::string candidate = std::string(directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // A bare name is left for posix_spawnp to look up in PATH.
    return name;
}

// Runs a command (no shell) and returns its standard output; status gets its exit status.
std::string capture(std::vector<std::string> command, int& status) {
    command[0] = programPath(command[0]);
    int pipeEnds[2];
    // Stays -1 when the pipe or the start fails or a signal ends the child, so callers that test
    // for 0 treat all of these as failure.
    status = -1;
    if (::pipe(pipeEnds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& word : command) {
        // The pointers lead into command's own strings, which must stay unchanged until the spawn.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed before the reading starts, or read would never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (started == 0) {
        char buffer[4096];
        ssize_t count = 0;
        // Read to the end before waitpid: a child with more output than the pipe holds would
        // block, and waiting for it first would hang both.
        while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        }
        int raw = 0;
        if (::waitpid(child, &raw, 0) == child && WIFEXITED(raw)) {
            status = WEXITSTATUS(raw);
        }
    }
    ::close(pipeEnds[0]);
    return output;
}

std::uintmax_t sizeOf(const std::string& path) {
    struct stat status {};
    // A file that is not there counts as 0 bytes, so a mark taken before it exists covers all that
    // is written to it later.
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

std::string bytesFrom(const std::string& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

namespace PrinterQueue {

std::string outputPath() {
    return "/var/tmp/scrivora-printer/out";
}

std::string jobsPath() {
    return outputPath() + ".jobs";
}

bool available() {
    int status = -1;
    const std::string state = capture({"lpstat", "-a", queue}, status);
    // "not accepting" also contains "accepting", so the second search is needed to rule out a
    // queue that refuses jobs.
    return status == 0 && state.find("accepting") != std::string::npos &&
           state.find("not accepting") == std::string::npos &&
           ::access(outputPath().c_str(), R_OK) == 0;
}

bool refusingAvailable() {
    int status = -1;
    const std::string state = capture({"lpstat", "-a", refusingQueue}, status);
    return status == 0 && state.find("not accepting") != std::string::npos;
}

bool waitUntilIdle(int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = -1;
        const std::string pending = capture({"lpstat", "-o", queue}, status);
        // lpstat -o lists the unfinished jobs, so blank output means idle. The status is tested
        // too because a failed command also gives no output.
        if (status == 0 && pending.find_first_not_of(" \t\r\n") == std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace PrinterQueue

PrintSession::PrintSession() {
    // The lock belongs to this open file and goes when it is closed. O_CLOEXEC keeps it out of the
    // lpstat children.
    lock = ::open(PrinterQueue::outputPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
    } else {
        ADD_FAILURE() << "cannot open " << PrinterQueue::outputPath();
    }
    if (!PrinterQueue::waitUntilIdle()) {
        ADD_FAILURE() << "the print queue never became idle";
    }
    // Taken only after the lock and the idle wait, or the tail of an earlier job would land behind
    // the marks and count as this session's.
    outputMark = sizeOf(PrinterQueue::outputPath());
    jobsMark = sizeOf(PrinterQueue::jobsPath());
}

PrintSession::~PrintSession() {
    if (lock >= 0) {
        ::close(lock);
    }
}

std::string PrintSession::printed(int timeoutSeconds) {
    if (!PrinterQueue::waitUntilIdle(timeoutSeconds)) {
        ADD_FAILURE() << "the print queue did not finish its jobs in " << timeoutSeconds << " s";
    }
    // The mark does not move, so each call returns everything since the session began, not just
    // what is new.
    return bytesFrom(PrinterQueue::outputPath(), outputMark);
}

int PrintSession::jobs(int timeoutSeconds) {
    // Called for its wait alone; the text is dropped.
    printed(timeoutSeconds);
    const std::string lines = bytesFrom(PrinterQueue::jobsPath(), jobsMark);
    // One job is one finished line: "a\nb\n" gives 2, while "a\nb" gives 1.
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}
