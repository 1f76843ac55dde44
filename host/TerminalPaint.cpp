#include "host/TerminalPaint.h"

#include "rules/Cp437.h"

// Only the functions: curses' macro forms would clash with the names of this file.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two are ordinary words here.
#undef lines
#undef columns

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// The terminal's colour number for each of the 16 text colours, in their own order.
constexpr std::array<short, 8> terminalColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                 COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                 COLOR_YELLOW, COLOR_WHITE};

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
    static constexpr Drawing drawings[] = {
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

// Writes one character of the last screen as the locale shows it.
void putShown(unsigned char character, bool utf8) {
    if (!utf8) {
        std::putchar(static_cast<int>(standIn(character, false)));
        return;
    }
    char buffer[8] = {};
    std::mbstate_t state{};
    const std::size_t length =
        std::wcrtomb(buffer, static_cast<wchar_t>(Cp437::toUnicode(character)), &state);
    if (length == static_cast<std::size_t>(-1)) {
        std::putchar('?');
    } else {
        std::fwrite(buffer, 1, length, stdout);
    }
}

} // namespace

void TerminalPaint::begin(bool unicode, bool colours, bool onlyEightColours) {
    utf8 = unicode;
    useColours = colours;
    brightAsBold = onlyEightColours;
    pairs = {};
    nextPair = 1;
}

short TerminalPaint::foregroundColour(int foreground, bool& bold) const {
    bold = brightAsBold && foreground >= 8;
    if (foreground >= 8 && !brightAsBold) {
        return static_cast<short>(terminalColour[foreground & 7] + 8);
    }
    return terminalColour[foreground & 7];
}

// When the terminal has no pairs left the terminal's default colours are used.
short TerminalPaint::pairFor(int foreground, int background) {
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

void TerminalPaint::drawCell(int row, int column, const Console::Cell& cell) {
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

bool TerminalPaint::leaveRow(const Console& screen, int row, bool skipLastCell) const {
    const char* setForeground = capability("setaf");
    const char* setBackground = capability("setab");
    const char* normal = capability("sgr0");
    const bool colours = useColours && setForeground != nullptr && setBackground != nullptr;
    const int lastColumn = std::min(Console::columns, COLS - (skipLastCell ? 1 : 0));
    int currentForeground = -1;
    int currentBackground = -1;
    bool currentBold = false;
    bool text = false;
    for (int column = 1; column <= lastColumn; ++column) {
        const Console::Cell& cell = screen.cellAt(row, column);
        text = text || !showsAsBlank(cell.character);
        if (colours &&
            (cell.foreground != currentForeground || cell.background != currentBackground)) {
            bool bold = false;
            const short foreground = foregroundColour(cell.foreground, bold);
            if (currentBold && !bold) {
                emit(normal);
            }
            if (bold && !currentBold) {
                emit(capability("bold"));
            }
            emit(tiparm(setForeground, foreground));
            emit(tiparm(setBackground, terminalColour[cell.background & 7]));
            currentForeground = cell.foreground;
            currentBackground = cell.background;
            currentBold = bold;
        }
        putShown(cell.character, utf8);
    }
    emit(normal);
    return text;
}

void TerminalPaint::leaveLastScreen(const Console& screen) const {
    const char* cursorTo = capability("cup");
    if (cursorTo == nullptr) {
        return;
    }
    const int terminalLines = LINES;
    // Without the newline glitch, writing the very last cell would scroll the screen.
    const bool lastCellScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;

    emit(capability("sgr0"));
    emit(capability("clear"));
    int lastTextRow = 0;
    for (int row = 1; row <= Console::rows && row <= terminalLines; ++row) {
        emit(tiparm(cursorTo, row - 1, 0));
        const bool skipLastCell =
            row == terminalLines && lastCellScrolls && COLS <= Console::columns;
        if (leaveRow(screen, row, skipLastCell)) {
            lastTextRow = row;
        }
    }
    if (lastTextRow < terminalLines) {
        emit(tiparm(cursorTo, lastTextRow, 0));
    } else {
        emit(tiparm(cursorTo, terminalLines - 1, 0));
        std::putchar('\n');
    }
    std::fflush(stdout);
}
