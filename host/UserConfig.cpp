/*
 * Builds directory paths from the environment without checking that they exist, and looks at or
 * creates only what a caller's path names. Both directories come from one routine, which turns to
 * the home directory when the variable is of no use.
 */
#include "host/UserConfig.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserConfig {

namespace {

// The environment variable's value, or "" when it is not set.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The user's home directory: HOME, or the password database's entry without it.
std::string homeDirectory() {
    std::string home = environmentValue("HOME");
    // HOME set but empty counts as unset, so the password database is asked then too.
    if (!home.empty()) {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry == nullptr || entry->pw_dir == nullptr ? std::string() : entry->pw_dir;
}

// The XDG rules: a relative value of the variable is invalid and is ignored.
std::string xdgDirectory(const char* variable, const char* belowHome) {
    std::string base = environmentValue(variable);
    // The empty test must come first, since front() needs a character.
    if (base.empty() || base.front() != '/') {
        const std::string home = homeDirectory();
        if (home.empty()) {
            return {};
        }
        base = home + (home.back() == '/' ? "" : "/") + belowHome;
    }
    return base + (base.back() == '/' ? "" : "/") + "scrivora";
}

} // namespace

std::string directory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::string stateDirectory() {
    return xdgDirectory("XDG_STATE_HOME", ".local/state");
}

Presence presenceOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Presence::missing : Presence::other;
    }
    // lstat has seen the name itself, so ENOENT from stat now means a link without its target; a
    // loop of links gives other.
    if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? Presence::danglingLink : Presence::other;
    }
    return S_ISREG(status.st_mode) ? Presence::file : Presence::other;
}

int makeParentDirectories(const std::string& path) {
    // Starting at 1 skips the root slash: "/a/b/c" makes "/a", then "/a/b", and leaves "c" alone.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

} // namespace UserConfig
