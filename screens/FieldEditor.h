// The one-line field editor through which every answer is typed: an input bar, Backspace as
// the only editing key, ended by Enter, Esc or any extended key. A character the host's
// character set cannot hold is refused with a beep, like a control character.
#pragma once

#include <string>

namespace FieldEditor {

// Where the field lies on the screen and how many characters it takes.
struct Field {
    int FieldRow = 1;
    int FieldColumn = 1;
    int FieldLength = 1; // the width of the bar and the most characters accepted
};

// What the edit ended with.
struct Edit {
    int EditResult = 0;    // 0 Enter, 27 Esc, otherwise the extended key's scan code
    std::string FieldText; // exactly as typed, 0 to FieldLength characters
};

// Edits the field, always starting from an empty text, and returns how it ended.
// Its colours are those of the colour mode (the settings' colour flag).
Edit edit(const Field& field, bool colourMode);

} // namespace FieldEditor
