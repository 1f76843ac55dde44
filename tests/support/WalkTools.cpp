/*
 * Runs shell commands and an unprivileged child process for tests and hands their output back as a
 * string, beside an ordering of paths to compare it with. Both kinds of child are read to the end
 * before they are waited for, so output larger than a pipe holds cannot block them.
 */
#include "support/WalkTools.h"

#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace WalkTools {

std::string outputOf(const std::string& command, const std::string& home, int* exitStatus) {
    const std::string whole = "HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                              "/.config' GIT_CONFIG_NOSYSTEM=1 RIPGREP_CONFIG_PATH= " + command;
    FILE* pipe = ::popen(whole.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // -1 stands for a shell that did not exit by itself, so it cannot be taken for an exit status,
    // which is 0 to 255.
    if (exitStatus != nullptr) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return output;
}

bool walkOrder(const std::string& a, const std::string& b) {
    // Directories get 1 and the last name 0, so a directory's files come first: "b" is {(0,b)} and
    // sorts before "a/z", which is {(1,a),(0,z)}.
    auto key = [](const std::string& path) {
        std::vector<std::pair<int, std::string>> parts;
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;
             start = slash + 1) {
            parts.emplace_back(1, path.substr(start, slash - start));
        }
        parts.emplace_back(0, path.substr(start));
        return parts;
    };
    return key(a) < key(b);
}

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string asNobody(const std::function<std::string()>& procedure) {
    constexpr uid_t nobody = 65534;
    int channel[2];
    if (::pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string outcome;
        // The groups go before the user id, as after setuid the process may no longer change them.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            outcome = "cannot give up root";
        } else {
            outcome = procedure();
        }
        const bool written = ::write(channel[1], outcome.data(), outcome.size()) ==
                             static_cast<ssize_t>(outcome.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

} // namespace WalkTools
