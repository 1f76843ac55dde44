// A console host for the run's own tests: scripted keys for the polls between files, and the
// message line (row 23, blanks kept) as each poll found it, so that a test can read the status
// lines a run showed and press Esc at a chosen file.
#pragma once

#include "host/Console.h"
#include "rules/Key.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class PollConsole final : public Console::ConsoleHost {
  public:
    PollConsole();
    PollConsole(const PollConsole&) = delete;
    PollConsole& operator=(const PollConsole&) = delete;

    Console screen;
    std::deque<Key> keys;                 // taken one a poll; none left: no key
    std::vector<std::string> statusLines; // row 23 at each poll between files
    std::function<void()> atPoll;         // called at each poll, after the row is noted

    void refresh() override {}
    // Fails the test when the poll would wait: the poll between files never does.
    Key pollKey(int waitMilliseconds) override;
    void beep() override {}
};
