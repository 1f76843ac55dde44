/*
 * Turns a typed byte into a key and a key into a readable name. ofByte gives a few control codes
 * their own keys and passes other bytes on as characters. nameOf tries its table first, then
 * characters, then scan codes, so a key listed in the table never reaches the later tests.
 */
#include "rules/Key.h"

#include <iterator>

namespace Keys {

Key ofByte(unsigned char byte) {
    switch (byte) {
    case 13:
        return Key::enter;
    // Terminals differ in which of the two codes their backspace key sends.
    case 8:
    case 127:
        return Key::backspace;
    case 9:
        return Key::tab;
    case 27:
        return Key::esc;
    default:
        return ofCharacter(byte);
    }
}

std::string nameOf(Key key) {
    struct Named {
        Key key;
        const char* name;
    };
    static constexpr Named names[] = {
        {Key::none, "no key"},
        {Key::enter, "Enter"},
        {Key::esc, "Esc"},
        {Key::tab, "Tab"},
        {Key::backspace, "Backspace"},
        {Key::unheld, "unheld character"},
        {Key::ctrlAt, "Ctrl-@"},
        {Key::backTab, "Shift-Tab"},
        {Key::home, "Home"},
        {Key::up, "Up"},
        {Key::pageUp, "PgUp"},
        {Key::left, "Left"},
        {Key::centre, "keypad 5"},
        {Key::right, "Right"},
        {Key::end, "End"},
        {Key::down, "Down"},
        {Key::pageDown, "PgDn"},
        {Key::insert, "Ins"},
        {Key::del, "Del"},
        {Key::f11, "F11"},
        {Key::f12, "F12"},
    };
    for (const Named& named : names) {
        if (named.key == key) {
            return named.name;
        }
    }
    if (isCharacter(key)) {
        const unsigned char byte = characterOf(key);
        // Only printable ASCII is quoted: 65 gives 'A' in quotes, 200 gives "character 200".
        if (byte >= 32 && byte < 127) {
            return std::string("'") + static_cast<char>(byte) + "'";
        }
        std::string name = "character ";
        name += std::to_string(byte);
        return name;
    }
    const int code = scanCode(key);
    if (code >= scanCode(Key::f1) && code <= scanCode(Key::f10)) {
        // Appended, not concatenated: GCC 12 at -O3 warns falsely about "literal" + string.
        std::string name = "F";
        // Relies on f1 to f10 having consecutive scan codes: four past f1 gives "F5".
        name += std::to_string(code - scanCode(Key::f1) + 1);
        return name;
    }
    std::string name = "scan code ";
    name += std::to_string(code);
    return name;
}

} // namespace Keys
