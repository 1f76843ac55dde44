// The 80x25 text screen and the keyboard, as the rest of the system sees them.
// A Console holds the grid of cells and its write position; a ConsoleHost (the real
// terminal, or the scripted test console) shows the grid and supplies the keys.
#pragma once

#include "rules/Key.h"

#include <array>
#include <string_view>

class Console {
  public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    // One screen cell: a code page 437 byte and its colours.
    struct Cell {
        unsigned char character = ' ';
        unsigned char foreground = 7; // 0 to 15
        unsigned char background = 0; // 0 to 7
        bool operator==(const Cell&) const = default;
    };

    // Where the screen is shown and the keys come from. The one seam between the console
    // and the host: the terminal (TerminalConsole) and the test console (TestConsole)
    // implement it.
    class ConsoleHost {
      public:
        virtual ~ConsoleHost() = default;
        // Shows the grid as it stands now.
        virtual void refresh() = 0;
        // Returns the next key (none when there is none), waiting at most waitMilliseconds.
        virtual Key pollKey(int waitMilliseconds) = 0;
        // The poll between two files of a run: returns a key that is already waiting, never
        // waiting for one. A host may show the grid here only now and then (the key waits
        // show it every time, so the screen is never behind where the user waits).
        virtual Key pollKeyAtOnce() {
            refresh();
            return pollKey(0);
        }
        // Sounds the bell.
        virtual void beep() = 0;
    };

    // A grid in its power-on state: blanks in light grey on black, write position at row 1,
    // column 1, cursor hidden, no host.
    Console() { blank(Cell{}); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Makes host the one that shows the screen and supplies keys; nullptr detaches it.
    void attachHost(ConsoleHost* host) { attachedHost = host; }

    // Puts the grid back to its power-on state (the host stays attached).
    void reset();

    // The operations of the user interface. Rows and columns count from 1. The screen never
    // scrolls: what would be written below row 25 is dropped.

    // Fills the screen with blanks in the current colours and moves to row 1, column 1.
    void Cls();
    // Moves the write position; the next write starts there.
    void Locate(int row, int column);
    // Shows or hides the cursor at the write position until changed.
    void SetCursorVisible(bool visible) { showCursor = visible; }
    // Sets the foreground (0 to 15) of later writes; the background stays.
    void SetColour(int foreground);
    // Sets the foreground (0 to 15) and the background (0 to 7) of later writes.
    void SetColour(int foreground, int background);
    // Writes the code page 437 text at the write position, going on in the next row past
    // column 80.
    void Print(std::string_view text);
    // Writes as Print, then moves to column 1 of the next row.
    void PrintLine(std::string_view text);
    // Writes blanks up to column (at most the row's last), so that the next write starts there.
    void TabTo(int column);
    // Returns a waiting key without keeping the user waiting: the host may block for a few
    // tens of milliseconds, so a polling loop costs no CPU to speak of.
    Key PollKeyboard();
    // Returns a waiting key and never waits at all (the poll between two files of a run).
    Key PollKeyboardAtOnce();
    // Sounds the bell.
    void Beep();

    // What the host and the tests read of the grid.
    const Cell& cellAt(int row, int column) const { return grid[row - 1][column - 1]; }
    int writeRow() const { return currentRow; }
    int writeColumn() const { return currentColumn; }
    bool cursorVisible() const { return showCursor; }
    int foreground() const { return currentForeground; }
    int background() const { return currentBackground; }

  private:
    void blank(Cell cell);
    void putCharacter(unsigned char character);

    std::array<std::array<Cell, columns>, rows> grid;
    int currentRow = 1;
    int currentColumn = 1;
    unsigned char currentForeground = 7;
    unsigned char currentBackground = 0;
    bool showCursor = false;
    ConsoleHost* attachedHost = nullptr;
};
