#include "platform/Printer.h"

#include "platform/RunError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Printer {
namespace {

// The job so far: an unlinked temporary file, so a long run holds no printout in memory
// and nothing is left behind however the program ends. -1 until the first byte.
int jobFile = -1;
bool anythingPrinted = false;

constexpr std::string_view deviceName = "PRN";

// Ends the run: the job cannot be made or handed on.
[[noreturn]] void notReady() {
    RunError::raise("Printer not ready", deviceName);
}

// Opens the job file on the first byte printed.
void startJob() {
    if (jobFile >= 0) {
        return;
    }
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scrivora-print-XXXXXX";
    jobFile = ::mkostemp(path.data(), O_CLOEXEC);
    if (jobFile < 0) {
        notReady();
    }
    ::unlink(path.c_str());
}

constexpr int notStarted = -2;

// Runs the spooler command with the job file as its standard input; its exit status, -1 when
// it died of a signal, or notStarted when there is no such program.
int spool(const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, jobFile, STDIN_FILENO);
    // The spooler's own chatter must not land on the screen.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return notStarted;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void printLine(std::string_view text) {
    write(std::string(text) + "\r\n");
}

void write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    startJob();
    anythingPrinted = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(jobFile, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            notReady();
        }
        written += static_cast<std::size_t>(count);
    }
}

void submit() {
    if (!anythingPrinted) {
        return;
    }
    if (::lseek(jobFile, 0, SEEK_SET) != 0) {
        reset();
        notReady();
    }
    // "-o raw" keeps the spooler's filters off the bytes; the destination is the spooler's
    // own choice (LPDEST or PRINTER, else its default).
    int status = spool({"lp", "-s", "-o", "raw"});
    if (status == notStarted) {
        status = spool({"lpr", "-o", "raw"});
    }
    reset();
    if (status != 0) {
        notReady();
    }
}

void reset() {
    if (jobFile >= 0) {
        ::close(jobFile);
    }
    jobFile = -1;
    anythingPrinted = false;
}

} // namespace Printer
