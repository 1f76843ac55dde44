// The console the tests drive: a grid of its own, a scripted keyboard and a beep counter.
// When the script has run dry a blocking poll throws ScriptEnded, so a test that forgets a
// key ends instead of hanging.
#pragma once

#include "host/Console.h"
#include "rules/Key.h"

#include <deque>
#include <functional>
#include <string>
#include <string_view>

class TestConsole final : public Console::ConsoleHost {
  public:
    // Thrown by a poll that would wait when no scripted key is left.
    struct ScriptEnded {};

    // A power-on grid with this test console attached, an empty script and no beeps.
    TestConsole() { grid.attachHost(this); }
    ~TestConsole() override { grid.attachHost(nullptr); }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    // The grid the code under test writes on and polls.
    Console& console() { return grid; }
    const Console& console() const { return grid; }

    // Queues the bytes of text as keys, one key per byte (Keys::ofByte: "\r" is Enter).
    void typeKeys(std::string_view text);
    // Queues one key.
    void press(Key key) { script.push_back(key); }
    // Queues a script in the tests' short notation: one key per byte as typeKeys, except
    // that a zero byte and the byte after it are the extended key with that scan code.
    void pressScript(std::string_view keys);

    // How many scripted keys are still waiting.
    int keysLeft() const { return static_cast<int>(script.size()); }
    // How many times Beep sounded.
    int beepCount() const { return beeps; }
    // When on, a blocking poll with an empty script returns none instead of throwing, as a
    // keyboard with nothing pressed would (for runs that poll once per file).
    void setEmptyPollsAllowed(bool allowed) { emptyPollsAllowed = allowed; }
    // Called at each poll that does not wait (the run's poll between two files), before its
    // key is taken, with the number of such polls so far: a place for a test to do
    // something to the files between two files of a run.
    void setPollHook(std::function<void(int poll)> hook) { pollHook = std::move(hook); }
    // Empties the script and the beep count; the grid stays as it is.
    void clearScript();

    // The screen as 25 lines of 80 code page 437 bytes, for messages in failed tests.
    std::string screenText() const;

    void refresh() override {}
    Key pollKey(int waitMilliseconds) override;
    void beep() override { ++beeps; }

  private:
    Console grid;
    std::deque<Key> script;
    int beeps = 0;
    bool emptyPollsAllowed = false;
    std::function<void(int poll)> pollHook;
    int quickPolls = 0;
};
