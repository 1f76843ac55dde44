#include "host/Console.h"

#include <algorithm>

namespace {

// Short enough that a key feels answered at once, long enough that a loop polling the
// keyboard sleeps in the host most of the time.
constexpr int keyWaitMilliseconds = 40;

} // namespace

void Console::blank(Cell cell) {
    for (auto& row : grid) {
        row.fill(cell);
    }
    currentRow = 1;
    currentColumn = 1;
}

// Writes one cell and advances, continuing on the next row past column 80. The screen never
// scrolls: a write below the last row, or at a position off the grid, is dropped.
void Console::putCharacter(unsigned char character) {
    if (currentColumn > columns) {
        currentColumn = 1;
        ++currentRow;
    }
    if (currentRow >= 1 && currentRow <= rows && currentColumn >= 1) {
        grid[currentRow - 1][currentColumn - 1] =
            Cell{character, currentForeground, currentBackground};
    }
    ++currentColumn;
}

void Console::reset() {
    currentForeground = 7;
    currentBackground = 0;
    blank(Cell{});
    showCursor = false;
}

void Console::Cls() {
    blank(Cell{' ', currentForeground, currentBackground});
}

void Console::Locate(int row, int column) {
    currentRow = row;
    currentColumn = column;
}

void Console::SetColour(int foreground) {
    currentForeground = static_cast<unsigned char>(foreground & 15);
}

void Console::SetColour(int foreground, int background) {
    currentForeground = static_cast<unsigned char>(foreground & 15);
    currentBackground = static_cast<unsigned char>(background & 7);
}

void Console::Print(std::string_view text) {
    for (char character : text) {
        putCharacter(static_cast<unsigned char>(character));
    }
}

void Console::PrintLine(std::string_view text) {
    Print(text);
    currentColumn = 1;
    ++currentRow;
}

void Console::TabTo(int column) {
    // A column past the row's end would never be reached, since the writes wrap.
    column = std::min(column, columns);
    while (currentColumn < column) {
        putCharacter(' ');
    }
}

// Shows the screen as it stands, then takes a key from the host; no key without a host.
Key Console::PollKeyboard() {
    if (attachedHost == nullptr) {
        return Key::none;
    }
    attachedHost->refresh();
    return attachedHost->pollKey(keyWaitMilliseconds);
}

Key Console::PollKeyboardAtOnce() {
    return attachedHost == nullptr ? Key::none : attachedHost->pollKeyAtOnce();
}

void Console::Beep() {
    if (attachedHost != nullptr) {
        attachedHost->beep();
    }
}
