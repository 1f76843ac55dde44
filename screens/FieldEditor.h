// The one-line field editor through which every answer is typed: an input bar, Backspace as
// the only editing key, ended by Enter, Esc or any extended key. A character the host's
// character set cannot hold is refused with a beep, like a control character.
#pragma once

#include "rules/Key.h"

#include <string>

class Console;

namespace FieldEditor {

// Where the field lies on the screen and how many characters it takes.
struct Field {
    int FieldRow = 1;
    int FieldColumn = 1;
    int FieldLength = 1; // the width of the bar and the most characters accepted
};

// What the edit ended with.
struct Edit {
    Key EditResult = Key::enter; // Enter, Esc, or the extended key that ended it
    std::string FieldText;       // exactly as typed, 0 to FieldLength characters
};

// Edits the field, always starting from an empty text, and returns how it ended.
// Its colours are those of the colour mode (the settings' colour flag).
Edit edit(Console& screen, const Field& field, bool colourMode);

} // namespace FieldEditor
