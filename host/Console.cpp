#include "host/Console.h"

#include <algorithm>
#include <array>

namespace Console {
namespace {

std::array<std::array<Cell, columns>, rows> grid;
int currentRow = 1;
int currentColumn = 1;
unsigned char currentForeground = 7;
unsigned char currentBackground = 0;
bool showCursor = false;
ConsoleHost* attachedHost = nullptr;

// Short enough that a key feels answered at once, long enough that a loop polling the
// keyboard sleeps in the host most of the time.
constexpr int keyWaitMilliseconds = 40;

// Writes one cell and advances, continuing on the next row past column 80. The screen never
// scrolls: a write below the last row, or at a position off the grid, is dropped.
void putCharacter(unsigned char character) {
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

// Shows the screen as it stands, then takes a key from the host, waiting at most
// waitMilliseconds; no key without a host.
std::string pollHost(int waitMilliseconds) {
    if (attachedHost == nullptr) {
        return {};
    }
    attachedHost->refresh();
    return attachedHost->pollKey(waitMilliseconds);
}

} // namespace

void attachHost(ConsoleHost* host) {
    attachedHost = host;
}

void reset() {
    currentForeground = 7;
    currentBackground = 0;
    for (auto& row : grid) {
        row.fill(Cell{' ', 7, 0});
    }
    currentRow = 1;
    currentColumn = 1;
    showCursor = false;
}

void Cls() {
    for (auto& row : grid) {
        row.fill(Cell{' ', currentForeground, currentBackground});
    }
    currentRow = 1;
    currentColumn = 1;
}

void Locate(int row, int column) {
    currentRow = row;
    currentColumn = column;
}

void SetCursorVisible(bool visible) {
    showCursor = visible;
}

void SetColour(int foreground) {
    currentForeground = static_cast<unsigned char>(foreground & 15);
}

void SetColour(int foreground, int background) {
    currentForeground = static_cast<unsigned char>(foreground & 15);
    currentBackground = static_cast<unsigned char>(background & 7);
}

void Print(std::string_view text) {
    for (char character : text) {
        putCharacter(static_cast<unsigned char>(character));
    }
}

void PrintLine(std::string_view text) {
    Print(text);
    currentColumn = 1;
    ++currentRow;
}

void TabTo(int column) {
    // A column past the row's end would never be reached, since the writes wrap.
    column = std::min(column, columns);
    while (currentColumn < column) {
        putCharacter(' ');
    }
}

std::string PollKeyboard() {
    return pollHost(keyWaitMilliseconds);
}

std::string PollKeyboardAtOnce() {
    return attachedHost == nullptr ? std::string() : attachedHost->pollKeyAtOnce();
}

void Beep() {
    if (attachedHost != nullptr) {
        attachedHost->beep();
    }
}

const Cell& cellAt(int row, int column) {
    return grid[row - 1][column - 1];
}

int writeRow() {
    return currentRow;
}

int writeColumn() {
    return currentColumn;
}

bool cursorVisible() {
    return showCursor;
}

int foreground() {
    return currentForeground;
}

int background() {
    return currentBackground;
}

} // namespace Console
