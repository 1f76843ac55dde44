#include "host/TerminalSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// The output an end by a signal writes before the program goes.
std::atomic<HeldOutput*> heldOutput{nullptr};
static_assert(std::atomic<HeldOutput*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Ends the program from inside a handler, with async-signal-safe calls only: the terminal
// modes restored, the reset sequence offered without waiting (a terminal that has stopped
// reading takes none of it), then the signal's own default action.
void endAtOnce(int signalNumber) {
    writeHeldOutput();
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
    // The end of a program a signal asked to end: what it holds for a file reaches it.
    if (pendingSignal != 0) {
        writeHeldOutput();
    }
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (std::size_t i = 0; i < std::size(caughtSignals); ++i) {
        sigaction(caughtSignals[i], &previousActions[i], nullptr);
    }
}

int pending() {
    return pendingSignal;
}

void holdOutput(HeldOutput* output) {
    heldOutput.store(output);
}

void writeHeldOutput() {
    HeldOutput* const output = heldOutput.load();
    if (output == nullptr) {
        return;
    }
    const int savedErrno = errno;
    output->ending.store(true);
    // A holder on another thread may be writing its bytes itself: a moment is given for
    // it to finish, after which they are its own write's.
    for (int tries = 0; output->writing.load() && tries < 200; ++tries) {
        const struct timespec moment { 0, 1000000 };
        nanosleep(&moment, nullptr);
    }
    if (output->writing.load()) {
        errno = savedErrno;
        return;
    }
    const std::size_t length = output->length.load(std::memory_order_acquire);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t count = write(output->descriptor, output->bytes + written, length - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    output->length.store(0);
    errno = savedErrno;
}

namespace {

sigset_t caughtSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : caughtSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

} // namespace

Deferred::Deferred() {
    const sigset_t caught = caughtSet();
    pthread_sigmask(SIG_BLOCK, &caught, &previous);
}

Deferred::~Deferred() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int takePending() {
    const int signalNumber = pendingSignal;
    pendingSignal = 0;
    return signalNumber;
}

} // namespace TerminalSignals
