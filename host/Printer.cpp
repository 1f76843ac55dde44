#include "host/Printer.h"

#include "host/RunError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Printer {
namespace {

// The first line the spooler wrote to its standard error, without the line end.
std::string firstLineOf(int file) {
    std::string text;
    char buffer[512];
    if (::lseek(file, 0, SEEK_SET) != 0) {
        return text;
    }
    ssize_t count = 0;
    while (text.size() < 4096 && (count = ::read(file, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

constexpr int notStarted = -2;

} // namespace

// Ends the run: the job cannot be made or handed on; reason is the spooler's own words.
void Job::notReady(std::string_view reason) const {
    RunError::raise(RunError::Kind::printerNotReady, deviceName, reason);
}

// Opens the job file on the first byte printed.
void Job::startJob() {
    if (jobFile >= 0) {
        return;
    }
    const char* base = std::getenv("TMPDIR");
    std::string path =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scrivora-print-XXXXXX";
    jobFile = ::mkostemp(path.data(), O_CLOEXEC);
    if (jobFile < 0) {
        notReady();
    }
    ::unlink(path.c_str());
}

// Runs the spooler command with the job file as its standard input; its exit status, -1 when
// it died of a signal, or notStarted when there is no such program. What it writes to its
// standard error goes into errors, never onto the screen.
int Job::spool(const char* const* command, int errors) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, jobFile, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const char* const* word = command; *word != nullptr; ++word) {
        argv.push_back(const_cast<char*>(*word));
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

Job::~Job() {
    discard();
}

void Job::nameDevice(std::string_view device) {
    deviceName = device.empty() ? "PRN" : std::string(device);
}

void Job::printLine(std::string_view text) {
    write(std::string(text) + "\r\n");
}

void Job::write(std::string_view bytes, std::string_view device) {
    if (!device.empty()) {
        deviceName = std::string(device);
    }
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

void Job::submit() {
    if (!anythingPrinted) {
        return;
    }
    const std::string device = deviceName;
    if (::lseek(jobFile, 0, SEEK_SET) != 0) {
        discard();
        deviceName = device;
        notReady();
    }
    // "-o raw" keeps the spooler's filters off the bytes; the destination is the spooler's
    // own choice (LPDEST or PRINTER, else its default).
    const int errors = ::memfd_create("scrivora-spooler-errors", MFD_CLOEXEC);
    std::string command = "lp";
    static constexpr const char* lp[] = {"lp", "-s", "-o", "raw", nullptr};
    static constexpr const char* lpr[] = {"lpr", "-o", "raw", nullptr};
    int status = spool(lp, errors);
    if (status == notStarted) {
        command = "lpr";
        status = spool(lpr, errors);
    }
    std::string reason;
    if (status == notStarted) {
        reason = "no lp or lpr command";
    } else if (status != 0 && errors >= 0) {
        reason = firstLineOf(errors);
        if (reason.empty()) {
            reason = command +
                     (status < 0 ? " was killed" : " failed with status " + std::to_string(status));
        }
    }
    if (errors >= 0) {
        ::close(errors);
    }
    discard();
    if (status != 0) {
        deviceName = device;
        notReady(reason);
    }
}

void Job::discard() {
    if (jobFile >= 0) {
        ::close(jobFile);
    }
    jobFile = -1;
    anythingPrinted = false;
    deviceName = "PRN";
}

} // namespace Printer
