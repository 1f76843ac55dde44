// Where the user's own settings and state live on the host: the configuration and state
// directories of the XDG base directory rules ($XDG_CONFIG_HOME/scrivora, else
// ~/.config/scrivora; $XDG_STATE_HOME/scrivora, else ~/.local/state/scrivora), and what a
// settings name reaches there, looked at without creating or following anything into being.
#pragma once

#include <string>

namespace UserConfig {

// The program's configuration directory: $XDG_CONFIG_HOME/scrivora when XDG_CONFIG_HOME is
// an absolute path, otherwise .config/scrivora in $HOME (or, without HOME, in the user's home
// directory from the password database). Empty when no home directory is known.
std::string directory();

// The program's state directory, by the same rules: $XDG_STATE_HOME/scrivora, otherwise
// .local/state/scrivora in the home directory. Empty when no home directory is known.
std::string stateDirectory();

// What a host path reaches now.
enum class Presence {
    missing,      // nothing at the name (or a directory on the way is missing)
    file,         // a regular file, a symbolic link to one followed
    danglingLink, // a symbolic link to nothing: writing through it would create its target
    other,        // a directory, a device, a FIFO, or a name that cannot be looked at
};
Presence presenceOf(const std::string& path);

// Makes the directories above path that are missing, readable by their owner alone (as the
// XDG rules ask), and returns 0, or the errno of the first that could not be made.
int makeParentDirectories(const std::string& path);

} // namespace UserConfig
