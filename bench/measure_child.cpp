// Runs one command as a child and writes what it cost to a file: the monotonic clock when
// it was started and when it ended, in seconds, its peak resident size in KiB and its exit
// code. bench/whole_run.py starts every tool through it. The child is forked from this small
// process rather than from the driver, because a forked child's peak size starts at its
// parent's resident size.
//   measure_child RESULT-FILE COMMAND [ARGUMENT...]
// Exits with the child's exit code (128 + the signal when a signal ended it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_child RESULT-FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::fprintf(stderr, "measure_child: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "measure_child: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        std::fclose(result);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "measure_child: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "measure_child: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    const double end = now();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(result, "%.6f %.6f %ld %d\n", start, end, usage.ru_maxrss, code);
    std::fclose(result);
    return code;
}
