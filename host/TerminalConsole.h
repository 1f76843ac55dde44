// The real terminal behind the console, through ncurses: shows the grid at the top left,
// turns terminal keys into the console's keys, and gives the terminal back on every way out.
//
// Keys: Enter, Backspace (whatever the terminal sends for it), Tab, Esc after an escape delay
// of 25 ms; function, cursor and editing keys as extended keys with their scan codes. Only
// the key sequences of the terminal's description are one key: an Esc that comes glued to an
// ordinary character (as multiplexers send it) is an Esc and then that character. A
// character code page 437 cannot hold comes as Key::unheld, which the field editor refuses
// with a beep. A resize is no key: the screen is drawn again. The terminal is in raw mode:
// Ctrl-S, Ctrl-Q, Ctrl-Z and Ctrl-\ are keys; Ctrl-C stays the interrupt.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program at its next key wait, with the
// terminal given back and the signal's own status (128 + its number); TerminalSignals has
// the rest.
#pragma once

#include "host/Console.h"
#include "host/FramePace.h"
#include "host/TerminalPaint.h"
#include "rules/Key.h"

#include <array>
#include <functional>
#include <utility>

class TerminalConsole final : public Console::ConsoleHost {
  public:
    // The terminal for screen; nothing is touched before open. now is the clock the frames
    // of the poll between two files are timed on.
    explicit TerminalConsole(
        Console& screen, std::function<FramePace::Clock::time_point()> now = FramePace::Clock::now)
        : screen(screen), pace(std::move(now)) {}
    ~TerminalConsole() override { close(); }
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Takes over the terminal and attaches it to the console. A standard input that is not a
    // terminal, a terminal smaller than 80x24, or one that cannot place the cursor (TERM=dumb)
    // is a run-time error raised before anything is drawn.
    void open();

    // Gives the terminal back as it was found, leaving the last screen standing on the
    // terminal's normal screen, with the cursor below its last row of text for the shell's
    // prompt. Safe to call more than once, and when open never succeeded.
    void close();

    void refresh() override;
    Key pollKey(int waitMilliseconds) override;
    Key pollKeyAtOnce() override;
    void beep() override;

  private:
    // Sends what changed in the grid since the last time, and puts the cursor where it belongs.
    void show();
    // Sends the cursor's state; true when it changed since the last time.
    bool placeCursor(bool gridChanged);
    // Reads one key, waiting at most waitMilliseconds; a resize redraws and keeps waiting.
    Key readKey(int waitMilliseconds);
    // Ends the program now if a signal came since the last look.
    void endIfSignalled();
    // Ends the program for a signal that came: terminal back first, then the signal's own
    // default action, so the shell sees the status 128 + signal number.
    [[noreturn]] void endForSignal(int signalNumber);

    Console& screen;
    TerminalPaint paint;
    bool isOpen = false;
    bool everShown = false; // a screen was drawn, so there is a last screen to leave standing

    // What the terminal shows now, to send only the cells that changed.
    std::array<std::array<Console::Cell, Console::columns>, Console::rows> shown{};
    bool shownValid = false;
    int shownCursorRow = 0;
    int shownCursorColumn = 0;
    bool shownCursorVisible = false;
    // When the grid was last sent, so that the poll between two files sends it at most once a
    // frame.
    FramePace pace;
    // Curses may hold keys it has read but not yet handed out (the character glued to an
    // Esc, the rest of a paste); a look at standard input would not see them. Set when a key
    // was handed out, cleared when curses had none left.
    bool cursesMayHoldKeys = true;
};
