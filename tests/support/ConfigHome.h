// A home directory of the test's own for the settings: while it lives, HOME names a fresh
// directory and XDG_CONFIG_HOME is unset (or names a directory given), so the program's
// configuration directory never is the user's real one. Put back as they were afterwards,
// and the directory removed with everything in it.
//
// Use:
//     ConfigHome home("/tmp/x-home");          // HOME=/tmp/x-home, no XDG_CONFIG_HOME
//     home.settingsFile();                     // /tmp/x-home/.config/scrivora/orv.cfg
#pragma once

#include <optional>
#include <string>

class ConfigHome {
  public:
    // home is made (with the directories on the way); configHome, when not empty, becomes
    // XDG_CONFIG_HOME (it is not made).
    explicit ConfigHome(std::string home, std::string configHome = "");
    ~ConfigHome();
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    const std::string& home() const { return homePath; }
    // Where the program keeps its settings under this home.
    std::string settingsFile() const;

  private:
    std::string homePath;
    std::string configPath;
    std::optional<std::string> savedHome;
    std::optional<std::string> savedConfigHome;
};
