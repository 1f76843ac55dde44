/*
 * Points HOME and XDG_CONFIG_HOME at test directories for an object's life, then puts the earlier
 * values back.
 */
#include "support/ConfigHome.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Unset gives nullopt and empty gives "", so restore can tell a variable to remove from one to set
// to nothing.
std::optional<std::string> valueOf(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

} // namespace

// Both old values are saved in the initialisers, before the body changes either variable.
ConfigHome::ConfigHome(std::string home, std::string configHome)
    : homePath(std::move(home)), configPath(std::move(configHome)), savedHome(valueOf("HOME")),
      savedConfigHome(valueOf("XDG_CONFIG_HOME")) {
    std::filesystem::create_directories(homePath);
    ::setenv("HOME", homePath.c_str(), 1);
    if (configPath.empty()) {
        ::unsetenv("XDG_CONFIG_HOME");
    } else {
        ::setenv("XDG_CONFIG_HOME", configPath.c_str(), 1);
    }
}

ConfigHome::~ConfigHome() {
    restore("HOME", savedHome);
    restore("XDG_CONFIG_HOME", savedConfigHome);
    // With an error_code a failed removal is not thrown; an exception leaving a destructor would
    // end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(homePath, ignored);
}

std::string ConfigHome::settingsFile() const {
    return (configPath.empty() ? homePath + "/.config" : configPath) + "/scrivora/orv.cfg";
}
