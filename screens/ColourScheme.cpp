#include "screens/ColourScheme.h"

#include "host/Console.h"

namespace ColourScheme {

// The mode is the caller's, from the settings as they are then, so a flag changed in the
// record shows at the very next colour set.
void set(Role role, bool colour) {
    switch (role) {
    case Role::base:
        colour ? Console::SetColour(3, 1) : Console::SetColour(7, 0);
        break;
    case Role::title:
        Console::SetColour(0, 7);
        break;
    case Role::panel:
        // A monochrome screen keeps whatever colour is in force.
        if (colour) {
            Console::SetColour(0, 3);
        }
        break;
    case Role::bar:
        Console::SetColour(15, 0);
        break;
    case Role::entry:
        colour ? Console::SetColour(15, 1) : Console::SetColour(15, 0);
        break;
    case Role::echo:
        Console::SetColour(15);
        break;
    }
}

} // namespace ColourScheme
