// The keys of the terminal as the system knows them: a curses key code or a typed character
// becomes the console's key, Enter 13, Backspace 8, Tab 9, Esc 27, a code page 437 byte, or
// an extended key as a zero and its scan code (F1 59 to F10 68, F11 133, F12 134, Home 71 ...
// Del 83). Only the map: reading the terminal is TerminalConsole's.
#pragma once

#include <string>

namespace KeyMap {

// The console's form of an extended key: a zero and its scan code.
std::string extended(int scanCode);

// The scan code for a curses key code, 0 for a key the console does not know.
int scanCodeOf(int keyCode);

// The console's key for a curses key code (what wget_wch reports as KEY_CODE_YES): "" for a
// key the console does not know.
std::string keyOfCode(int keyCode);

// The console's key for one typed character: "" for nothing the console knows; code 1, which
// the field editor refuses with a beep, for a character code page 437 cannot hold.
std::string keyOfCharacter(char32_t character);

} // namespace KeyMap
