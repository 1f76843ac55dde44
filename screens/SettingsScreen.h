// The settings screen reached with F3 from the first question: the colour flag and the two
// defaults, saved only when both defaults were confirmed.
#pragma once

class Console;
#include "settings/SettingsFile.h"

namespace SettingsScreen {

// Runs the screen over the main form, with the settings file open as file 1.
void run(Console& screen, SettingsFile::Settings& settings);

} // namespace SettingsScreen
