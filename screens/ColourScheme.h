// The colour roles of the screen, each chosen afresh from the colour mode (the settings'
// colour flag) whenever it is set.
#pragma once

class Console;

namespace ColourScheme {

enum class Role { base, title, panel, bar, entry, echo };

// Sets the role's colour for the current mode. In monochrome mode panel sets nothing.
void set(Console& screen, Role role, bool colourMode);

} // namespace ColourScheme
