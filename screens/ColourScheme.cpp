#include "screens/ColourScheme.h"

#include "host/Console.h"

namespace ColourScheme {

// The mode is the caller's, from the settings as they are then, so a flag changed in the
// record shows at the very next colour set.
void set(Console& screen, Role role, bool colour) {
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
