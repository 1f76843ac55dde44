/*
 * Plays a scripted keyboard for the code under test: the typing methods append to one queue,
 * pollKey takes from its front, and screenText reads back what was drawn on the grid.
 */
#include "support/TestConsole.h"

void TestConsole::typeKeys(std::string_view text) {
    for (char character : text) {
        script.push_back(Keys::ofByte(static_cast<unsigned char>(character)));
    }
}

void TestConsole::pressScript(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A zero byte at the very end has no scan code after it and is queued as an ordinary byte.
        if (keys[i] == '\0' && i + 1 < keys.size()) {
            script.push_back(Keys::ofScanCode(static_cast<unsigned char>(keys[++i])));
        } else {
            script.push_back(Keys::ofByte(static_cast<unsigned char>(keys[i])));
        }
    }
}

void TestConsole::clearScript() {
    script.clear();
    beeps = 0;
}

Key TestConsole::pollKey(int waitMilliseconds) {
    // The hook runs before the queue is looked at, so a key it adds can be returned by this same
    // poll.
    if (waitMilliseconds == 0 && pollHook) {
        pollHook(++quickPolls);
    }
    if (script.empty()) {
        if (waitMilliseconds == 0 || emptyPollsAllowed) {
            return Key::none;
        }
        throw ScriptEnded{};
    }
    const Key key = script.front();
    script.pop_front();
    return key;
}

std::string TestConsole::screenText() const {
    std::string text;
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            text += static_cast<char>(grid.cellAt(row, column).character);
        }
        text += '\n';
    }
    return text;
}
