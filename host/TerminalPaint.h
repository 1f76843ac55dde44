// How the grid's cells become the terminal's characters and colours: code page 437 shown as
// Unicode in a UTF-8 locale and through stand-ins otherwise, the 16 text colours as curses
// colour pairs (bright ones bold on an 8-colour terminal), and the last screen drawn once
// more on the terminal's normal screen as the program ends.
#pragma once

#include "host/Console.h"

#include <array>

class TerminalPaint {
  public:
    // Takes what the terminal offers, once curses has started (and its colours, if any).
    void begin(bool unicode, bool colours, bool onlyEightColours);

    // Puts one grid cell, its character and colours, into the curses screen.
    void drawCell(int row, int column, const Console::Cell& cell);

    // Draws the grid on the terminal's normal screen, after curses has left it, so that the
    // last screen stays standing; the cursor is left at the start of the row below the last
    // row with text, where the shell's prompt then appears.
    void leaveLastScreen(const Console& screen) const;

  private:
    // The foreground as the terminal gets it, and whether it needs bold to look bright.
    short foregroundColour(int foreground, bool& bold) const;
    // The colour pair for a cell's colours, allocated when first used.
    short pairFor(int foreground, int background);
    // Writes one row of the last screen; true when it holds text that shows.
    bool leaveRow(const Console& screen, int row, bool skipLastCell) const;

    bool utf8 = false;         // the locale's character set is UTF-8
    bool useColours = false;   // the terminal has colours
    bool brightAsBold = false; // only 8 colours: bright foregrounds are shown bold
    // Colour pairs handed out so far; 0 is not yet allocated.
    std::array<std::array<short, 8>, 16> pairs{};
    short nextPair = 1;
};
