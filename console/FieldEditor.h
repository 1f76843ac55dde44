// The one-line field editor through which every answer is typed: an input bar, Backspace as
// the only editing key, ended by Enter, Esc or any extended key. A character the host's
// character set cannot hold is refused with a beep, like a control character. Driven through shared
// values, as its callers expect.
#pragma once

#include <string>

namespace FieldEditor {

inline int FieldRow = 1;
inline int FieldColumn = 1;
inline int FieldLength = 1;
inline std::string FieldText;
inline int EditResult = 0; // 0 Enter, 27 Esc, otherwise the extended key's scan code

// Edits the field at FieldRow, FieldColumn, FieldLength; leaves FieldText and EditResult.
void edit();

} // namespace FieldEditor
