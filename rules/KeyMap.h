// The keys of the terminal as the system knows them: a curses key code or a typed character
// becomes the system's Key (rules/Key.h): Enter, Backspace, Tab, Esc, a code page 437
// character, or an extended key with its scan code (F1 59 to F10 68, F11 133, F12 134,
// Home 71 ... Del 83). Only the map: reading the terminal is TerminalConsole's.
#pragma once

#include "rules/Key.h"

namespace KeyMap {

// The scan code for a curses key code, 0 for a key the console does not know.
int scanCodeOf(int keyCode);

// The key for a curses key code (what wget_wch reports as KEY_CODE_YES): none for a key the
// console does not know.
Key keyOfCode(int keyCode);

// The key for one typed character: unheld, which the field editor refuses with a beep, for
// a character code page 437 cannot hold.
Key keyOfCharacter(char32_t character);

} // namespace KeyMap
