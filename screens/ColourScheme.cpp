#include "screens/ColourScheme.h"

#include "host/Console.h"
#include "settings/SettingsFile.h"

namespace ColourScheme {

// The mode is read from the settings each time, so a flag changed in the buffer shows at
// the very next colour set.
void set(Console& screen, Role role) {
    const bool colour = SettingsFile::colourMode();
    switch (role) {
    case Role::base:
        colour ? screen.SetColour(3, 1) : screen.SetColour(7, 0);
        break;
    case Role::title:
        screen.SetColour(0, 7);
        break;
    case Role::panel:
        // A monochrome screen keeps whatever colour is in force.
        if (colour) {
            screen.SetColour(0, 3);
        }
        break;
    case Role::bar:
        screen.SetColour(15, 0);
        break;
    case Role::entry:
        colour ? screen.SetColour(15, 1) : screen.SetColour(15, 0);
        break;
    case Role::echo:
        screen.SetColour(15);
        break;
    }
}

} // namespace ColourScheme
