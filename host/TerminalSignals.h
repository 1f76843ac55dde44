// The signals that end the program while the terminal is ours (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT): the first is noted and handled at the next key wait, where the terminal is given
// back properly; the handler itself ends the program when that wait does not come soon, when
// the terminal has stopped reading, or on a second signal. What the handlers need is the only
// state of the terminal that lives outside the TerminalConsole object.
#pragma once

#include <string_view>

struct termios;

namespace TerminalSignals {

// Catches the ending signals. shellModes (nullptr when unknown) and resetSequence (what puts
// the terminal's screen back) are kept for an end from inside a handler. A signal the program
// was started to ignore (nohup, a background job) stays ignored.
void install(const struct termios* shellModes, std::string_view resetSequence);

// Gives the signals back the actions they had before install, the grace timer stopped.
void restore();

// The signal that asked the program to end, 0 while none has come.
int pending();

// As pending, and forgets it.
int takePending();

} // namespace TerminalSignals
