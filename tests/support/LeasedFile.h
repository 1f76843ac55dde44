// A run held at a known file: a write lease on the file makes the program's open of it wait,
// so that a test can type keys while the run is there, and lets it go once they are waiting in
// the program's terminal.
#pragma once

#include "support/Tmux.h"

#include <filesystem>
#include <functional>

namespace LeasedFile {

// Takes a write lease on path, calls start (which starts the program and answers its form),
// waits until the program comes to the file, types x and Esc into its terminal, waits until
// both are waiting there, then gives the lease up. Fails the test at a step that does not come.
void typeEscWhileHeldAt(Tmux::Session& session, const std::filesystem::path& path,
                        const std::function<void()>& start);

} // namespace LeasedFile
