/*
 * Plays the console for a run, noting the message line at each poll and answering from a scripted
 * queue.
 */
#include "support/PollConsole.h"

#include <gtest/gtest.h>

PollConsole::PollConsole() {
    screen.attachHost(this);
}

Key PollConsole::pollKey(int waitMilliseconds) {
    EXPECT_EQ(waitMilliseconds, 0) << "the poll between files must not wait";
    std::string row;
    for (int column = 1; column <= Console::columns; ++column) {
        row += static_cast<char>(screen.cellAt(23, column).character);
    }
    statusLines.push_back(std::move(row));
    // Called before the queue is looked at, so a key that atPoll adds can be returned by this same
    // poll.
    if (atPoll) {
        atPoll();
    }
    if (keys.empty()) {
        return Key::none;
    }
    const Key key = keys.front();
    keys.pop_front();
    return key;
}
