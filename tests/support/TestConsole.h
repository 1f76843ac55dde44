// The console the tests drive: the same grid as the terminal, a scripted keyboard and a
// beep counter. When the script has run dry a blocking poll throws ScriptEnded, so a test
// that forgets a key ends instead of hanging.
#pragma once

#include <string>
#include <string_view>

namespace TestConsole {

// Thrown by a poll that would wait when no scripted key is left.
struct ScriptEnded {};

// Attaches the test console to the grid, resets the grid, empties the script and the count.
void install();

// Detaches it again.
void uninstall();

// Queues the bytes of text as ordinary keys, one key per byte.
void typeKeys(std::string_view text);

// Queues one extended key: a zero character and its scan code (F1 59, F3 61, Up 72, ...).
void pressExtended(int scanCode);

// Queues one key exactly as given (for keys of several characters).
void pressKey(std::string key);

// How many scripted keys are still waiting.
int keysLeft();

// How many times Beep sounded since install.
int beepCount();

// When on, a blocking poll with an empty script returns "" instead of throwing, as a
// keyboard with nothing pressed would (for runs that poll once per file).
void setEmptyPollsAllowed(bool allowed);

// The screen as 25 lines of 80 code page 437 bytes, for messages in failed tests.
std::string screenText();

} // namespace TestConsole
