#include "host/TerminalSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace TerminalSignals {
namespace {

// The signals caught, the grace timer's alarm last.
constexpr int caughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM};
constexpr std::size_t endingSignals = std::size(caughtSignals) - 1;

// How long a signal's end may wait for the next key wait, where the terminal is given back
// properly and the last screen left standing, before it ends the program from the handler.
constexpr int signalGraceMilliseconds = 300;

// How the terminal was found, for the restore from a handler; modesKnown says it was read.
struct SavedModes {
    struct termios modes;
    bool modesKnown;
};
SavedModes shell{};

// What puts the terminal's screen back (normal screen, cursor, attributes, keypad), as bytes
// a handler can write.
struct ResetBytes {
    char bytes[256];
    std::size_t length;
};
ResetBytes reset{};

// The signal that asked the program to end, 0 while none has come.
volatile sig_atomic_t pendingSignal = 0;

// The actions found at install, in the order of caughtSignals.
struct sigaction previousActions[std::size(caughtSignals)];

// Ends the program from inside a handler, with async-signal-safe calls only: the terminal
// modes restored, the reset sequence offered without waiting (a terminal that has stopped
// reading takes none of it), then the signal's own default action.
void endAtOnce(int signalNumber) {
    if (shell.modesKnown) {
        tcsetattr(STDIN_FILENO, TCSANOW, &shell.modes);
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) {
        ssize_t ignored = write(STDOUT_FILENO, reset.bytes, reset.length);
        (void)ignored; // nothing more can be done for a terminal that takes none of it
        fcntl(STDOUT_FILENO, F_SETFL, flags);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// True when the terminal takes output now; false when it has stopped reading.
bool outputFlows() {
    struct pollfd output {};
    output.fd = STDOUT_FILENO;
    output.events = POLLOUT;
    return poll(&output, 1, 0) > 0 && (output.revents & POLLOUT) != 0;
}

// The first signal is handled where the program waits for a key, where the terminal can be
// given back properly; a timer ends the program from the handler if that wait does not come
// soon. When the terminal has stopped reading, or on a second signal, the end is at once:
// a write to the terminal could otherwise hold it for ever.
void onSignal(int signalNumber) {
    if (signalNumber == SIGALRM) {
        if (pendingSignal != 0) {
            endAtOnce(pendingSignal);
        }
        return;
    }
    if (pendingSignal != 0 || !outputFlows()) {
        endAtOnce(signalNumber);
    }
    pendingSignal = signalNumber;
    struct itimerval grace {};
    grace.it_value.tv_usec = signalGraceMilliseconds * 1000;
    setitimer(ITIMER_REAL, &grace, nullptr);
}

} // namespace

void install(const struct termios* shellModes, std::string_view resetSequence) {
    shell.modesKnown = shellModes != nullptr;
    if (shellModes != nullptr) {
        shell.modes = *shellModes;
    }
    reset.length = std::min(resetSequence.size(), sizeof reset.bytes);
    std::memcpy(reset.bytes, resetSequence.data(), reset.length);
    pendingSignal = 0;

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : caughtSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    action.sa_flags = 0; // no SA_RESTART: a signal cuts the key wait short
    for (std::size_t i = 0; i < std::size(caughtSignals); ++i) {
        sigaction(caughtSignals[i], nullptr, &previousActions[i]);
        if (i == endingSignals || previousActions[i].sa_handler != SIG_IGN) {
            sigaction(caughtSignals[i], &action, nullptr);
        }
    }
}

void restore() {
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (std::size_t i = 0; i < std::size(caughtSignals); ++i) {
        sigaction(caughtSignals[i], &previousActions[i], nullptr);
    }
}

int pending() {
    return pendingSignal;
}

int takePending() {
    const int signalNumber = pendingSignal;
    pendingSignal = 0;
    return signalNumber;
}

} // namespace TerminalSignals
