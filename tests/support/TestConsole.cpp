#include "support/TestConsole.h"

#include "host/Console.h"

#include <deque>

namespace TestConsole {
namespace {

std::deque<std::string> script;
int beeps = 0;
bool emptyPollsAllowed = false;

class ScriptedHost final : public Console::ConsoleHost {
  public:
    void refresh() override {}

    std::string pollKey(int waitMilliseconds) override {
        if (script.empty()) {
            if (waitMilliseconds == 0 || emptyPollsAllowed) {
                return {};
            }
            throw ScriptEnded{};
        }
        std::string key = std::move(script.front());
        script.pop_front();
        return key;
    }

    void beep() override { ++beeps; }
};

ScriptedHost host;

} // namespace

void install() {
    script.clear();
    beeps = 0;
    emptyPollsAllowed = false;
    Console::reset();
    Console::attachHost(&host);
}

void uninstall() {
    Console::attachHost(nullptr);
}

void typeKeys(std::string_view text) {
    for (char character : text) {
        script.emplace_back(1, character);
    }
}

void pressExtended(int scanCode) {
    std::string key(1, '\0');
    key += static_cast<char>(scanCode);
    script.push_back(key);
}

void pressKey(std::string key) {
    script.push_back(std::move(key));
}

int keysLeft() {
    return static_cast<int>(script.size());
}

int beepCount() {
    return beeps;
}

void setEmptyPollsAllowed(bool allowed) {
    emptyPollsAllowed = allowed;
}

std::string screenText() {
    std::string text;
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            text += static_cast<char>(Console::cellAt(row, column).character);
        }
        text += '\n';
    }
    return text;
}

} // namespace TestConsole
