#include "host/TerminalConsole.h"

#include "host/Console.h"
#include "host/RunError.h"
#include "rules/Cp437.h"
#include "rules/KeyMap.h"

// Only the functions: curses' macro forms would clash with the names of this file.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two are ordinary words here.
#undef lines
#undef columns

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace TerminalConsole {
namespace {

// The system draws on rows 1 to 23 only; with one row below them for the shell's prompt after
// the last screen, 80x24 (the default size of most terminals and multiplexers) shows it all.
constexpr int smallestRows = 24;

// How the terminal was found, for the restore on a second signal (see onSignal).
struct termios shellModes;
bool shellModesSaved = false;

bool isOpen = false;
bool utf8 = false;         // the locale's character set is UTF-8: code page 437 shown as Unicode
bool useColours = false;   // the terminal has colours
bool brightAsBold = false; // only 8 colours: bright foregrounds are shown bold
bool everShown = false;    // a screen was drawn, so there is a last screen to leave standing

// What the terminal shows now, to send only the cells that changed.
std::array<std::array<Console::Cell, Console::columns>, Console::rows> shown;
bool shownValid = false;
int shownCursorRow = 0;
int shownCursorColumn = 0;
bool shownCursorVisible = false;
// When the grid was last sent, so that the poll between two files sends it at most once a
// frame: a run over thousands of small files would otherwise spend its time on the terminal.
std::chrono::steady_clock::time_point shownAt;
constexpr std::chrono::microseconds frame(1000000 / 60);
// Curses may hold keys it has read but not yet handed out (the character glued to an Esc,
// the rest of a paste); a look at standard input would not see them. Set when a key was
// handed out, cleared when curses had none left.
bool cursesMayHoldKeys = true;

// Colour pairs handed out so far; 0 is not yet allocated.
std::array<std::array<short, 8>, 16> pairs{};
short nextPair = 1;

// The signal that asked the program to end, 0 while none has come.
volatile sig_atomic_t pendingSignal = 0;
const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's colour number for each of the 16 text colours, in their own order.
constexpr std::array<short, 8> terminalColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                 COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                 COLOR_YELLOW, COLOR_WHITE};

// What puts the terminal's screen back (normal screen, cursor, attributes, keypad), taken
// from the terminal description at open, for the end inside a signal handler.
char resetSequence[256] = {};
std::size_t resetLength = 0;

// How long a signal's end may wait for the next key wait, where the terminal is given back
// properly and the last screen left standing, before it ends the program from the handler.
constexpr int signalGraceMilliseconds = 300;

// Ends the program from inside a handler, with async-signal-safe calls only: the terminal
// modes restored, the reset sequence offered without waiting (a terminal that has stopped
// reading takes none of it), then the signal's own default action.
void endAtOnce(int signalNumber) {
    if (shellModesSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
    }
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) {
        ssize_t ignored = write(STDOUT_FILENO, resetSequence, resetLength);
        (void)ignored;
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

// The actions found at the start, given back at the end.
struct sigaction previousActions[std::size(handledSignals)];
struct sigaction previousAlarm;

// Catches the ending signals for the time the terminal is ours.
void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handledSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = 0; // no SA_RESTART: a signal cuts the key wait short
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        sigaction(handledSignals[i], nullptr, &previousActions[i]);
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN) {
            sigaction(handledSignals[i], &action, nullptr);
        }
    }
    sigaction(SIGALRM, &action, &previousAlarm);
}

// Gives the signals back the actions they had at the start.
void restoreSignalHandlers() {
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
    sigaction(SIGALRM, &previousAlarm, nullptr);
}

// Ends the program for a signal that came: terminal back first, then the signal's own
// default action, so the shell sees the status 128 + signal number.
[[noreturn]] void endForSignal(int signalNumber) {
    close();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// Ends the program now if a signal came since the last look.
void endIfSignalled() {
    if (pendingSignal != 0) {
        endForSignal(pendingSignal);
    }
}

// A terminal capability string, or nullptr when the terminal has none.
const char* capability(const char* name) {
    char* value = tigetstr(name);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): (char*)-1 is terminfo's own "not a string"
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return nullptr;
    }
    return value;
}

// True for a byte that shows as a blank: 0 and 255 look like one in code page 437.
bool showsAsBlank(unsigned char character) {
    return character == ' ' || character == 0 || character == 0xFF;
}

// What stands in for a code page 437 character where the locale cannot show Unicode: ncurses'
// line drawing characters when acs is true, plain ASCII otherwise.
chtype standIn(unsigned char character, bool acs) {
    if (character >= 0x21 && character <= 0x7E) {
        return character;
    }
    if (showsAsBlank(character)) {
        return ' ';
    }
    struct Drawing {
        const char* characters;
        char acsName; // the VT100 name of the line drawing character
        char ascii;
    };
    static const Drawing drawings[] = {
        {"\xB3\xBA", 'x', '|'},
        {"\xC4\xCD", 'q', '-'},
        {"\xDA\xC9\xD5\xD6", 'l', '+'},
        {"\xBF\xBB\xB7\xB8", 'k', '+'},
        {"\xC0\xC8\xD3\xD4", 'm', '+'},
        {"\xD9\xBC\xBD\xBE", 'j', '+'},
        {"\xC3\xCC\xC6\xC7", 't', '+'},
        {"\xB4\xB9\xB5\xB6", 'u', '+'},
        {"\xC2\xCB\xD1\xD2", 'w', '+'},
        {"\xC1\xCA\xCF\xD0", 'v', '+'},
        {"\xC5\xCE\xD7\xD8", 'n', '+'},
        {"\xDB\xDC\xDD\xDE\xDF\xFE", '0', '#'},
        {"\xB0\xB1\xB2", 'a', '#'},
        {"\xF8", 'f', 'o'},
        {"\xF1", 'g', '+'},
        {"\xF3", 'y', '<'},
        {"\xF2", 'z', '>'},
        {"\xE3", '{', 'n'},
        {"\x9C", '}', 'L'},
        {"\x04", '`', '*'},
        {"\x07\xF9\xFA", '~', '.'},
        {"\x10\x1A", '+', '>'},
        {"\x11\x1B", ',', '<'},
        {"\x18\x1E", '-', '^'},
        {"\x19\x1F", '.', 'v'},
    };
    for (const Drawing& drawing : drawings) {
        if (std::strchr(drawing.characters, static_cast<char>(character)) != nullptr) {
            return acs ? NCURSES_ACS(drawing.acsName) : static_cast<chtype>(drawing.ascii);
        }
    }
    return '?';
}

// The foreground as the terminal gets it, and whether it needs bold to look bright.
short foregroundColour(int foreground, bool& bold) {
    bold = brightAsBold && foreground >= 8;
    if (foreground >= 8 && !brightAsBold) {
        return static_cast<short>(terminalColour[foreground & 7] + 8);
    }
    return terminalColour[foreground & 7];
}

// The colour pair for a cell's colours, allocated when first used. When the terminal has
// no pairs left the terminal's default colours are used.
short pairFor(int foreground, int background) {
    short& pair = pairs[foreground & 15][background & 7];
    if (pair == 0 && nextPair < COLOR_PAIRS) {
        bool bold = false;
        short terminalForeground = foregroundColour(foreground, bold);
        if (init_pair(nextPair, terminalForeground, terminalColour[background & 7]) == OK) {
            pair = nextPair++;
        }
    }
    return pair;
}

// Puts one grid cell, its character and colours, into the curses screen.
void drawCell(int row, int column, const Console::Cell& cell) {
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (useColours) {
        bool bold = false;
        foregroundColour(cell.foreground, bold);
        if (bold) {
            attributes |= A_BOLD;
        }
        pair = pairFor(cell.foreground, cell.background);
    }
    if (utf8) {
        wchar_t text[2] = {static_cast<wchar_t>(Cp437::toUnicode(cell.character)), L'\0'};
        cchar_t shownCharacter;
        setcchar(&shownCharacter, text, attributes, pair, nullptr);
        mvwadd_wch(stdscr, row - 1, column - 1, &shownCharacter);
    } else {
        // The bottom right cell cannot be written without the cursor leaving the screen;
        // curses draws it all the same and reports an error, which does not matter here.
        mvwaddch(stdscr, row - 1, column - 1,
                 standIn(cell.character, true) | attributes | COLOR_PAIR(pair));
    }
}

// Sends what changed in the grid since the last time, and puts the cursor where it belongs.
void show() {
    shownAt = std::chrono::steady_clock::now();
    bool changed = !shownValid;
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            const Console::Cell& cell = Console::cellAt(row, column);
            Console::Cell& before = shown[row - 1][column - 1];
            if (!shownValid || !(cell == before)) {
                drawCell(row, column, cell);
                before = cell;
                changed = true;
            }
        }
    }
    shownValid = true;
    bool cursorVisible = Console::cursorVisible();
    int cursorRow = std::clamp(Console::writeRow(), 1, Console::rows);
    int cursorColumn = std::clamp(Console::writeColumn(), 1, Console::columns);
    if (cursorVisible != shownCursorVisible ||
        (cursorVisible && (cursorRow != shownCursorRow || cursorColumn != shownCursorColumn))) {
        changed = true;
    }
    if (!changed) {
        return;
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
    wrefresh(stdscr);
    everShown = true;
}

// A hung-up terminal makes every read return at once; without this check a key wait
// would spin.
bool terminalHungUp() {
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// True when standard input has something to read (or has hung up): one poll, no wait.
bool inputWaiting() {
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    return poll(&input, 1, 0) > 0;
}

// Reads one key, waiting at most waitMilliseconds; KEY_RESIZE redraws and keeps waiting.
std::string readKey(int waitMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        int remaining = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        wtimeout(stdscr, std::max(remaining, 0));
        wint_t character = 0;
        int kind = wget_wch(stdscr, &character);
        endIfSignalled();
        if (kind == ERR) {
            if (terminalHungUp()) {
                endForSignal(SIGHUP);
            }
            if (remaining <= 0 || Clock::now() >= deadline) {
                return {};
            }
            continue; // cut short by something that was no key
        }
        if (kind == KEY_CODE_YES) {
            if (character == KEY_RESIZE) {
                shownValid = false;
                wclear(stdscr);
                show();
                continue;
            }
            if (std::string key = KeyMap::keyOfCode(static_cast<int>(character)); !key.empty()) {
                cursesMayHoldKeys = true;
                return key;
            }
            continue;
        }
        std::string key = KeyMap::keyOfCharacter(static_cast<char32_t>(character));
        if (!key.empty()) {
            cursesMayHoldKeys = true;
            return key;
        }
    }
}

class Terminal final : public Console::ConsoleHost {
  public:
    void refresh() override {
        endIfSignalled();
        show();
    }

    std::string pollKey(int waitMilliseconds) override { return readKey(waitMilliseconds); }

    // Once a frame the grid is sent and curses asked (it also sees a resize then); between
    // frames only a key already at standard input, or one curses holds, costs a read.
    std::string pollKeyAtOnce() override {
        endIfSignalled();
        const bool frameDue = std::chrono::steady_clock::now() - shownAt >= frame;
        if (frameDue) {
            show();
        } else if (!cursesMayHoldKeys && !inputWaiting()) {
            return {};
        }
        std::string key = readKey(0);
        if (key.empty()) {
            cursesMayHoldKeys = false;
        }
        return key;
    }

    void beep() override { ::beep(); }
};

Terminal terminal;

// The output procedure tputs wants.
int writeToStdout(int character) {
    return std::putchar(character);
}

// Sends a capability string to the terminal; a missing one sends nothing.
void emit(const char* sequence) {
    if (sequence != nullptr) {
        tputs(sequence, 1, writeToStdout);
    }
}

// Draws the grid once more on the terminal's normal screen, after curses has left it, so that
// the last screen stays standing as the program ends; the cursor is left at the start of the
// row below the last row with text, where the shell's prompt then appears.
void leaveLastScreen() {
    const char* cursorTo = capability("cup");
    if (cursorTo == nullptr) {
        return;
    }
    const char* setForeground = capability("setaf");
    const char* setBackground = capability("setab");
    const char* normal = capability("sgr0");
    const char* bright = capability("bold");
    bool colours = useColours && setForeground != nullptr && setBackground != nullptr;
    int terminalLines = LINES;
    int terminalColumns = COLS;
    // Without the newline glitch, writing the very last cell would scroll the screen.
    bool lastCellScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;

    emit(normal);
    emit(capability("clear"));
    int lastTextRow = 0;
    for (int row = 1; row <= Console::rows && row <= terminalLines; ++row) {
        emit(tiparm(cursorTo, row - 1, 0));
        int currentForeground = -1;
        int currentBackground = -1;
        bool currentBold = false;
        for (int column = 1; column <= Console::columns && column <= terminalColumns; ++column) {
            if (row == terminalLines && column == terminalColumns && lastCellScrolls) {
                break;
            }
            const Console::Cell& cell = Console::cellAt(row, column);
            if (!showsAsBlank(cell.character)) {
                lastTextRow = row;
            }
            if (colours &&
                (cell.foreground != currentForeground || cell.background != currentBackground)) {
                bool bold = false;
                short foreground = foregroundColour(cell.foreground, bold);
                if (currentBold && !bold) {
                    emit(normal);
                }
                if (bold && !currentBold) {
                    emit(bright);
                }
                emit(tiparm(setForeground, foreground));
                emit(tiparm(setBackground, terminalColour[cell.background & 7]));
                currentForeground = cell.foreground;
                currentBackground = cell.background;
                currentBold = bold;
            }
            if (utf8) {
                char32_t codePoint = Cp437::toUnicode(cell.character);
                char buffer[8] = {};
                std::mbstate_t state{};
                std::size_t length = std::wcrtomb(buffer, static_cast<wchar_t>(codePoint), &state);
                std::fwrite(buffer, 1, length == static_cast<std::size_t>(-1) ? 0 : length, stdout);
                if (length == static_cast<std::size_t>(-1)) {
                    std::putchar('?');
                }
            } else {
                std::putchar(static_cast<int>(standIn(cell.character, false)));
            }
        }
        emit(normal);
    }
    if (lastTextRow < terminalLines) {
        emit(tiparm(cursorTo, lastTextRow, 0));
    } else {
        emit(tiparm(cursorTo, terminalLines - 1, 0));
        std::putchar('\n');
    }
    std::fflush(stdout);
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

} // namespace

void open() {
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
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;

    // The size is checked on the terminal description alone, before curses draws anything.
    const char* termVariable = std::getenv("TERM");
    const std::string_view terminalName = termVariable == nullptr ? "" : termVariable;
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        if (status == 0) {
            RunError::raise(RunError::Kind::unknownTerminal, terminalName);
        }
        RunError::raise(RunError::Kind::noTerminalDescription, terminalName);
    }
    int terminalLines = tigetnum("lines");
    int terminalColumns = tigetnum("cols");
    const bool placesCursor = capability("cup") != nullptr;
    resetLength = 0;
    for (const char* name : {"rmcup", "sgr0", "cnorm", "rmkx"}) {
        const char* sequence = capability(name);
        const std::size_t length = sequence == nullptr ? 0 : std::strlen(sequence);
        if (length > 0 && resetLength + length <= sizeof resetSequence) {
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes with a length, for write()
            std::memcpy(resetSequence + resetLength, sequence, length);
            resetLength += length;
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

    if (tcgetattr(STDIN_FILENO, &shellModes) == 0) {
        shellModesSaved = true;
    }
    pendingSignal = 0;
    // Installed before curses starts, so that curses leaves these signals to us.
    installSignalHandlers();
    if (newterm(nullptr, stdout, stdin) == nullptr) {
        restoreSignalHandlers();
        RunError::raise(RunError::Kind::cannotUseTerminal, terminalName);
    }
    isOpen = true;
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    takeControlKeys();
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    useColours = has_colors();
    if (useColours) {
        start_color();
        brightAsBold = COLORS < 16;
    }
    pairs = {};
    nextPair = 1;
    shownValid = false;
    everShown = false;
    cursesMayHoldKeys = true;
    curs_set(0);
    shownCursorVisible = false;
    Console::attachHost(&terminal);
}

void close() {
    if (!isOpen) {
        return;
    }
    isOpen = false;
    Console::attachHost(nullptr);
    bool leaveScreen = everShown;
    if (leaveScreen) {
        // What was written since the last poll is part of the last screen.
        show();
    }
    endwin();
    if (leaveScreen) {
        leaveLastScreen();
    }
    restoreSignalHandlers();
    if (pendingSignal != 0) {
        int signalNumber = pendingSignal;
        pendingSignal = 0;
        raise(signalNumber);
    }
}

} // namespace TerminalConsole
