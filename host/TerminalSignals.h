// The signals that end the program while the terminal is ours (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT): the first is noted and handled at the next key wait, where the terminal is given
// back properly; the handler itself ends the program when that wait does not come soon, when
// the terminal has stopped reading, or on a second signal. What the handlers need is the only
// state of the terminal that lives outside the TerminalConsole object.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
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

// Bytes held for a file (the report's lines written in blocks) that must reach it also when
// an ending signal ends the program. The holder adds bytes past length, then stores the new
// length; it sets writing while it writes them itself (with the signals deferred on its
// thread), and leaves them alone once ending is set.
struct HeldOutput {
    int descriptor = -1;
    const char* bytes = nullptr;
    std::atomic<std::size_t> length{0};
    std::atomic<bool> writing{false};
    std::atomic<bool> ending{false};
};

// The held output an end by a signal writes first (nullptr: none).
void holdOutput(HeldOutput* output);

// Writes the held output, if any, with async-signal-safe calls only; what is left to its
// holder is nothing. Called on the way to the end by a signal.
void writeHeldOutput();

// Defers the caught signals (the ending ones and the grace timer's) on the calling thread while it
// lives (and on the threads it starts meanwhile, for good): they are taken where the held output is
// whole.
class Deferred {
  public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

  private:
    sigset_t previous; // the thread's signal mask before
};

} // namespace TerminalSignals
