// One key of the keyboard as the system knows it: a key with a name (Enter, Esc, the function
// and cursor keys ...) or a typed character, a code page 437 byte. Extended keys carry the
// scan code the PC keyboard gives them, which is what an edit that they end reports.
#pragma once

#include <cstdint>
#include <string>

// Characters are ofCharacter(byte); every other key has a name here. The extended keys'
// values are extendedBase plus their scan code, so scanCode() is arithmetic.
enum class Key : std::uint16_t {
    none = 0, // no key was waiting

    // 0x100 to 0x1FF: the characters, see Keys::ofCharacter.
    enter = 0x200,
    esc,
    tab,
    backspace,
    unheld, // a typed character code page 437 cannot hold: refused like a control character

    ctrlAt = 0x300 + 3,
    backTab = 0x300 + 15,
    f1 = 0x300 + 59,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    home = 0x300 + 71,
    up,
    pageUp,
    left = 0x300 + 75,
    centre,
    right,
    end = 0x300 + 79,
    down,
    pageDown,
    insert,
    del,
    shiftF1 = 0x300 + 84, // to shiftF10 at 93
    ctrlF1 = 0x300 + 94,  // to ctrlF10 at 103
    altF1 = 0x300 + 104,  // to altF10 at 113
    f11 = 0x300 + 133,
    f12,
    shiftF11,
    shiftF12,
    ctrlF11,
    ctrlF12,
    altF11,
    altF12,
};

namespace Keys {

constexpr std::uint16_t characterBase = 0x100;
constexpr std::uint16_t extendedBase = 0x300;

// The key of a typed character as it stands, control characters included (Ctrl-S is 19).
constexpr Key ofCharacter(unsigned char byte) {
    return static_cast<Key>(characterBase + byte);
}

// The extended key with the scan code (F1 59, Home 71 ...); none for 0 or past 255.
constexpr Key ofScanCode(int scanCode) {
    return scanCode <= 0 || scanCode > 255 ? Key::none : static_cast<Key>(extendedBase + scanCode);
}

constexpr bool isCharacter(Key key) {
    const auto value = static_cast<std::uint16_t>(key);
    return value >= characterBase && value < characterBase + 256;
}

// The code page 437 byte of a character key; 0 for any other key.
constexpr unsigned char characterOf(Key key) {
    return isCharacter(key)
               ? static_cast<unsigned char>(static_cast<std::uint16_t>(key) - characterBase)
               : 0;
}

constexpr bool isExtended(Key key) {
    const auto value = static_cast<std::uint16_t>(key);
    return value > extendedBase && value < extendedBase + 256;
}

// The scan code of an extended key; 0 for any other key.
constexpr int scanCode(Key key) {
    return isExtended(key) ? static_cast<std::uint16_t>(key) - extendedBase : 0;
}

// The key a byte stands for when it arrives alone: Enter for 13, Backspace for 8 (and DEL,
// 127), Tab for 9, Esc for 27; every other byte is that character.
Key ofByte(unsigned char byte);

// A printable name for messages and test output: "F3", "Enter", "'a'", "character 19".
std::string nameOf(Key key);

} // namespace Keys
