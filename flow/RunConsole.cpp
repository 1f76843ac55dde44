/*
 * Carries a run's progress display and Esc polling to the borrowed screen.
 */
#include "flow/RunConsole.h"

#include "flow/ListedNames.h"
#include "host/Console.h"

void ScreenConsole::showFile(const RunFile& file) {
    ListedNames::showStatus(screen, file);
}

// Takes one waiting key without blocking; any other than Esc is dropped.
bool ScreenConsole::escapePressed() {
    return screen.PollKeyboardAtOnce() == Key::esc;
}

void ScreenConsole::clear() {
    screen.Cls();
}
