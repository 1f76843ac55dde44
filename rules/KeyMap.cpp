#include "rules/KeyMap.h"

#include "rules/Cp437.h"

// Only the key codes; nothing here calls curses.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace KeyMap {

std::string extended(int scanCode) {
    std::string key(1, '\0');
    key += static_cast<char>(scanCode);
    return key;
}

int scanCodeOf(int keyCode) {
    if (keyCode >= KEY_F(1) && keyCode <= KEY_F(10)) {
        return 59 + (keyCode - KEY_F(1));
    }
    // Shifted, Ctrl and Alt function keys, as terminals of the xterm family number them.
    struct Range {
        int firstKey, lastKey, firstCode, elevenCode;
    };
    static const Range functionRanges[] = {
        {1, 12, 59, 133}, {13, 24, 84, 135}, {25, 36, 94, 137}, {49, 60, 104, 139}};
    for (const Range& range : functionRanges) {
        const int first = KEY_F(range.firstKey);
        if (keyCode >= first && keyCode <= KEY_F(range.lastKey)) {
            const int number = keyCode - first + 1;
            return number <= 10 ? range.firstCode + number - 1 : range.elevenCode + number - 11;
        }
    }
    switch (keyCode) {
    case KEY_HOME:
    case KEY_A1:
        return 71;
    case KEY_UP:
        return 72;
    case KEY_PPAGE:
    case KEY_A3:
        return 73;
    case KEY_LEFT:
        return 75;
    case KEY_B2:
        return 76;
    case KEY_RIGHT:
        return 77;
    case KEY_END:
    case KEY_C1:
        return 79;
    case KEY_DOWN:
        return 80;
    case KEY_NPAGE:
    case KEY_C3:
        return 81;
    case KEY_IC:
        return 82;
    case KEY_DC:
        return 83;
    case KEY_BTAB:
        return 15;
    default:
        return 0;
    }
}

std::string keyOfCode(int keyCode) {
    if (keyCode == KEY_ENTER) {
        return "\r";
    }
    if (keyCode == KEY_BACKSPACE) {
        return "\b";
    }
    if (const int scanCode = scanCodeOf(keyCode); scanCode != 0) {
        return extended(scanCode);
    }
    return {};
}

std::string keyOfCharacter(char32_t character) {
    switch (character) {
    case U'\r':
    case U'\n':
        return "\r";
    case 8:
    case 127:
        return "\b";
    case 0:
        return extended(3); // Ctrl-@, as the PC keyboard reports it
    default:
        break;
    }
    if (character < 32) {
        return std::string(1, static_cast<char>(character));
    }
    const int byte = Cp437::fromUnicode(character);
    if (byte < 0) {
        // Code page 437 cannot hold it: refused like a control character, with a beep.
        return "\x01";
    }
    return std::string(1, static_cast<char>(byte));
}

} // namespace KeyMap
