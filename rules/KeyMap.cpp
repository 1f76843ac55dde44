#include "rules/KeyMap.h"

#include "rules/Cp437.h"

// Only the key codes; nothing here calls curses.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace KeyMap {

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

Key keyOfCode(int keyCode) {
    if (keyCode == KEY_ENTER) {
        return Key::enter;
    }
    if (keyCode == KEY_BACKSPACE) {
        return Key::backspace;
    }
    return Keys::ofScanCode(scanCodeOf(keyCode));
}

Key keyOfCharacter(char32_t character) {
    switch (character) {
    case U'\r':
    case U'\n':
        return Key::enter;
    case 0:
        return Key::ctrlAt; // as the PC keyboard reports it
    default:
        break;
    }
    if (character < 128) {
        return Keys::ofByte(static_cast<unsigned char>(character));
    }
    const int byte = Cp437::fromUnicode(character);
    // Code page 437 cannot hold it: refused like a control character, with a beep.
    return byte < 0 ? Key::unheld : Keys::ofCharacter(static_cast<unsigned char>(byte));
}

} // namespace KeyMap
