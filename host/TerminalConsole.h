// The real terminal behind the console, through ncurses: shows the grid at the top left,
// turns terminal keys into the console's keys, and gives the terminal back on every way out.
//
// Keys: Enter 13, Backspace 8 (whatever the terminal sends for it), Tab 9, Esc 27 after an
// escape delay of 25 ms; function, cursor and editing keys as a zero and their scan code. Only
// the key sequences of the terminal's description are one key: an Esc that comes glued to an
// ordinary character (as multiplexers send it) is an Esc and then that character. A
// character code page 437 cannot hold comes as code 1, which the field editor refuses with a
// beep. A resize is no key: the screen is drawn again. The terminal is in raw mode: Ctrl-S,
// Ctrl-Q, Ctrl-Z and Ctrl-\ are keys; Ctrl-C stays the interrupt.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program at its next key wait, with the
// terminal given back and the signal's own status (128 + its number). When that wait does
// not come within a moment, when the terminal has stopped reading, or on a second signal,
// the program ends at once from the handler, with the terminal modes restored.
#pragma once

namespace TerminalConsole {

// Takes over the terminal and attaches it to the console. A standard input that is not a
// terminal, a terminal smaller than 80x24, or one that cannot place the cursor (TERM=dumb)
// is a run-time error raised before anything is drawn.
void open();

// Gives the terminal back as it was found, leaving the last screen standing on the
// terminal's normal screen, with the cursor below its last row of text for the shell's
// prompt. Safe to call more than once, and when open never succeeded.
void close();

} // namespace TerminalConsole
