#include "flow/RunConsole.h"

#include "flow/ListedNames.h"
#include "host/Console.h"

#include <string>

namespace {

constexpr int escape = 27;

} // namespace

void ScreenConsole::showFile(const RunFile& file) {
    ListedNames::showStatus(file);
}

bool ScreenConsole::escapePressed() {
    return pollKey() == escape;
}

void ScreenConsole::clear() {
    Console::Cls();
}

int ScreenConsole::pollKey() {
    const std::string key = Console::PollKeyboardAtOnce();
    if (key.empty()) {
        return 0;
    }
    return static_cast<unsigned char>(key[0]);
}
