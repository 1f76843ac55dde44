#include "host/TerminalConsole.h"

#include "host/RunError.h"
#include "host/TerminalSignals.h"
#include "rules/KeyMap.h"

// Only the functions: curses' macro forms would clash with the names of this file.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two are ordinary words here.
#undef lines
#undef columns

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The system draws on rows 1 to 23 only; with one row below them for the shell's prompt after
// the last screen, 80x24 (the default size of most terminals and multiplexers) shows it all.
constexpr int smallestRows = 24;

// A terminal capability string, or nullptr when the terminal has none.
const char* capability(const char* name) {
    char* value = tigetstr(name);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): (char*)-1 is terminfo's own "not a string"
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return nullptr;
    }
    return value;
}

// One poll of standard input without waiting: the events it reports, 0 for none.
short inputEvents() {
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    return poll(&input, 1, 0) > 0 ? input.revents : 0;
}

// A hung-up terminal makes every read return at once; without this check a key wait
// would spin.
bool terminalHungUp() {
    return (inputEvents() & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Raw keys: no flow control (Ctrl-S, Ctrl-Q), no extended input processing (Ctrl-V, Ctrl-O),
// no suspend (Ctrl-Z) and no quit (Ctrl-\); they all come as keys. Ctrl-C stays the interrupt,
// so that it ends the program even while a run is busy. Curses keeps these modes as the
// program's own from here on.
void takeControlKeys() {
    struct termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0) {
        return;
    }
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    const long disabled = fpathconf(STDIN_FILENO, _PC_VDISABLE);
    const cc_t off = disabled < 0 ? 0 : static_cast<cc_t>(disabled);
    modes.c_cc[VSUSP] = off;
    modes.c_cc[VQUIT] = off;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
}

// What the terminal description says, checked before curses draws anything.
struct Description {
    std::string resetSequence; // puts the screen back: normal screen, attributes, cursor, keypad
};

// Reads the terminal description for standard output: a terminal that is unknown, has no
// description, cannot place the cursor or is smaller than 80x24 is a run-time error.
Description describeTerminal() {
    const char* termVariable = std::getenv("TERM");
    const std::string_view terminalName = termVariable == nullptr ? "" : termVariable;
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        if (status == 0) {
            RunError::raise(RunError::Kind::unknownTerminal, terminalName);
        }
        RunError::raise(RunError::Kind::noTerminalDescription, terminalName);
    }
    const int terminalLines = tigetnum("lines");
    const int terminalColumns = tigetnum("cols");
    const bool placesCursor = capability("cup") != nullptr;
    Description description;
    for (const char* name : {"rmcup", "sgr0", "cnorm", "rmkx"}) {
        if (const char* sequence = capability(name)) {
            description.resetSequence += sequence;
        }
    }
    del_curterm(cur_term);
    if (!placesCursor) {
        RunError::raise(RunError::Kind::cannotPlaceCursor, terminalName);
    }
    if (terminalLines < smallestRows || terminalColumns < Console::columns) {
        RunError::raise(RunError::Kind::terminalTooSmall,
                        std::to_string(terminalColumns) + "x" + std::to_string(terminalLines));
    }
    return description;
}

} // namespace

void TerminalConsole::endIfSignalled() {
    if (const int signalNumber = TerminalSignals::pending(); signalNumber != 0) {
        endForSignal(signalNumber);
    }
}

void TerminalConsole::endForSignal(int signalNumber) {
    close();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

bool TerminalConsole::placeCursor(bool gridChanged) {
    const bool cursorVisible = screen.cursorVisible();
    const int cursorRow = std::clamp(screen.writeRow(), 1, Console::rows);
    const int cursorColumn = std::clamp(screen.writeColumn(), 1, Console::columns);
    if (!gridChanged && cursorVisible == shownCursorVisible &&
        (!cursorVisible || (cursorRow == shownCursorRow && cursorColumn == shownCursorColumn))) {
        return false;
    }
    if (cursorVisible) {
        wmove(stdscr, cursorRow - 1, cursorColumn - 1);
    }
    if (cursorVisible != shownCursorVisible) {
        curs_set(cursorVisible ? 1 : 0);
    }
    shownCursorVisible = cursorVisible;
    shownCursorRow = cursorRow;
    shownCursorColumn = cursorColumn;
    return true;
}

void TerminalConsole::show() {
    pace.sent();
    bool changed = !shownValid;
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            const Console::Cell& cell = screen.cellAt(row, column);
            Console::Cell& before = shown[row - 1][column - 1];
            if (!shownValid || !(cell == before)) {
                paint.drawCell(row, column, cell);
                before = cell;
                changed = true;
            }
        }
    }
    shownValid = true;
    if (placeCursor(changed)) {
        wrefresh(stdscr);
        everShown = true;
    }
}

Key TerminalConsole::readKey(int waitMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        const int remaining = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        wtimeout(stdscr, std::max(remaining, 0));
        wint_t character = 0;
        const int kind = wget_wch(stdscr, &character);
        endIfSignalled();
        if (kind == ERR) {
            if (terminalHungUp()) {
                endForSignal(SIGHUP);
            }
            if (remaining <= 0 || Clock::now() >= deadline) {
                return Key::none;
            }
            continue; // cut short by something that was no key
        }
        if (kind == KEY_CODE_YES && character == KEY_RESIZE) {
            shownValid = false;
            wclear(stdscr);
            show();
            continue;
        }
        const Key key = kind == KEY_CODE_YES
                            ? KeyMap::keyOfCode(static_cast<int>(character))
                            : KeyMap::keyOfCharacter(static_cast<char32_t>(character));
        if (key != Key::none) {
            cursesMayHoldKeys = true;
            return key;
        }
    }
}

void TerminalConsole::refresh() {
    endIfSignalled();
    show();
}

Key TerminalConsole::pollKey(int waitMilliseconds) {
    return readKey(waitMilliseconds);
}

// Once a frame the grid is sent and curses asked (it also sees a resize then); between
// frames only a key already at standard input, or one curses holds, costs a read.
Key TerminalConsole::pollKeyAtOnce() {
    endIfSignalled();
    if (pace.due()) {
        show();
    } else if (!cursesMayHoldKeys && inputEvents() == 0) {
        return Key::none;
    }
    const Key key = readKey(0);
    if (key == Key::none) {
        cursesMayHoldKeys = false;
    }
    return key;
}

void TerminalConsole::beep() {
    ::beep();
}

void TerminalConsole::open() {
    if (isOpen) {
        return;
    }
    if (isatty(STDIN_FILENO) == 0) {
        RunError::raise(RunError::Kind::inputNotATerminal, "");
    }
    if (isatty(STDOUT_FILENO) == 0) {
        RunError::raise(RunError::Kind::outputNotATerminal, "");
    }
    // The character type alone: curses needs it for Unicode; messages and numbers stay as
    // the rest of the system expects them.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    const Description description = describeTerminal();

    struct termios shellModes {};
    const bool modesKnown = tcgetattr(STDIN_FILENO, &shellModes) == 0;
    // Installed before curses starts, so that curses leaves these signals to us.
    TerminalSignals::install(modesKnown ? &shellModes : nullptr, description.resetSequence);
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        TerminalSignals::restore();
        const char* termVariable = std::getenv("TERM");
        RunError::raise(RunError::Kind::cannotUseTerminal,
                        termVariable == nullptr ? "" : termVariable);
    }
    isOpen = true;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    takeControlKeys();
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    const bool colours = has_colors();
    if (colours) {
        start_color();
    }
    paint.begin(utf8, colours, colours && COLORS < 16);
    shownValid = false;
    everShown = false;
    cursesMayHoldKeys = true;
    curs_set(0);
    shownCursorVisible = false;
    screen.attachHost(this);
}

void TerminalConsole::close() {
    if (!isOpen) {
        return;
    }
    isOpen = false;
    screen.attachHost(nullptr);
    const bool leaveScreen = everShown;
    if (leaveScreen) {
        // What was written since the last poll is part of the last screen.
        show();
    }
    endwin();
    if (leaveScreen) {
        paint.leaveLastScreen(screen);
    }
    TerminalSignals::restore();
    if (const int signalNumber = TerminalSignals::takePending(); signalNumber != 0) {
        raise(signalNumber);
    }
}
