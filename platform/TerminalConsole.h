// The real terminal behind the console, through ncurses: shows the grid at the top left,
// turns terminal keys into the console's keys, and gives the terminal back on every way out.
#pragma once

namespace TerminalConsole {

// Takes over the terminal and attaches it to the console. A standard input that is not a
// terminal, or a terminal smaller than 80x25, is a run-time error raised before anything is
// drawn.
void open();

// Gives the terminal back as it was found, leaving the last screen standing. Safe to call
// more than once, and when open never succeeded.
void close();

} // namespace TerminalConsole
