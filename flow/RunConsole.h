// Where a run shows its progress and hears the user: the program's screen, or a test's
// console that runs without one.
#pragma once

#include "job/SearchJob.h"

// What the run shows and hears while it goes: the status line of each file, the poll of the
// keyboard for Esc between files, and the screen cleared when Esc ends it.
class RunConsole {
  public:
    virtual ~RunConsole() = default;
    virtual void showFile(const RunFile& file) = 0;
    virtual bool escapePressed() = 0;
    virtual void clear() = 0;
};

class Console;

// The program's own screen and keyboard.
class ScreenConsole : public RunConsole {
  public:
    explicit ScreenConsole(Console& screen) : screen(screen) {}
    void showFile(const RunFile& file) override;
    bool escapePressed() override;
    void clear() override;

  private:
    Console& screen;
};
