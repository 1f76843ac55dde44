/*
 * Checks how input becomes a Key: curses key codes and typed Unicode characters through KeyMap,
 * single bytes and scan codes through Keys. The KeyMap tests turn each result into text with
 * shown, so that one table can hold extended keys, characters and named keys side by side. The
 * KeyTest ones compare the keys themselves and follow scan codes and characters into a Key and out
 * again.
 */
#include "rules/KeyMap.h"

// Must stand before curses.h. Without it, ncurses defines macros with plain names such as move,
// erase and clear, which would rewrite the same words in the C++ headers included after it.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A key, printable: "0+59" for an extended key, the byte for a character, else its name.
std::string shown(Key key) {
    if (Keys::isExtended(key)) {
        return "0+" + std::to_string(Keys::scanCode(key));
    }
    if (Keys::isCharacter(key)) {
        // The byte is shown as a number, because to_string takes it as an int: 'a' gives "97". A
        // typed digit can therefore not be mistaken for itself in the tables.
        return std::to_string(Keys::characterOf(key));
    }
    return Keys::nameOf(key);
}

TEST(KeyMapTest, CursesKeyCodesBecomeTheSystemsKeys) {
    struct Case {
        const char* name;
        int keyCode;
        const char* key;
    };
    // Curses numbers function keys in twelves: 13 to 24 with Shift, 25 to 36 with Ctrl, 37 to 48
    // with both, 49 to 60 with Alt. The scan codes are not so even. F1 to F10 run from 59 to 68,
    // but F11 jumps to 133, and Shift-F12 is 136 where counting on from Shift-F1 at 84 would give
    // 95.
    const Case cases[] = {
        {"Enter", KEY_ENTER, "Enter"},
        {"Backspace", KEY_BACKSPACE, "Backspace"},
        {"F1", KEY_F(1), "0+59"},
        {"F2", KEY_F(2), "0+60"},
        {"F3", KEY_F(3), "0+61"},
        {"F10", KEY_F(10), "0+68"},
        {"F11", KEY_F(11), "0+133"},
        {"F12", KEY_F(12), "0+134"},
        {"Shift-F1", KEY_F(13), "0+84"},
        {"Shift-F12", KEY_F(24), "0+136"},
        {"Ctrl-F1", KEY_F(25), "0+94"},
        {"Alt-F1", KEY_F(49), "0+104"},
        {"Alt-F12", KEY_F(60), "0+140"},
        {"Ctrl-Shift-F1", KEY_F(37), "no key"},
        {"Home", KEY_HOME, "0+71"},
        {"keypad Home", KEY_A1, "0+71"},
        {"Up", KEY_UP, "0+72"},
        {"PgUp", KEY_PPAGE, "0+73"},
        {"keypad PgUp", KEY_A3, "0+73"},
        {"Left", KEY_LEFT, "0+75"},
        {"keypad centre", KEY_B2, "0+76"},
        {"Right", KEY_RIGHT, "0+77"},
        {"End", KEY_END, "0+79"},
        {"keypad End", KEY_C1, "0+79"},
        {"Down", KEY_DOWN, "0+80"},
        {"PgDn", KEY_NPAGE, "0+81"},
        {"keypad PgDn", KEY_C3, "0+81"},
        {"Ins", KEY_IC, "0+82"},
        {"Del", KEY_DC, "0+83"},
        {"Shift-Tab", KEY_BTAB, "0+15"},
        {"Print", KEY_PRINT, "no key"},
        {"mouse", KEY_MOUSE, "no key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(KeyMap::keyOfCode(c.keyCode)), c.key) << c.name;
    }
}

TEST(KeyMapTest, TypedCharactersBecomeCodePage437Bytes) {
    struct Case {
        const char* name;
        char32_t character;
        const char* key;
    };
    // Two inputs meet at 127 and must stay apart: the DEL code is the Backspace key, while the
    // house glyph is the character 127. Code 0 becomes an extended key, but other control codes
    // without a key of their own, such as 19, stay characters.
    const Case cases[] = {
        {"carriage return", U'\r', "Enter"},
        {"line feed", U'\n', "Enter"},
        {"Ctrl-H", 8, "Backspace"},
        {"DEL", 127, "Backspace"},
        {"Tab", U'\t', "Tab"},
        {"Esc", 27, "Esc"},
        {"Ctrl-@", 0, "0+3"},
        {"Ctrl-S", 19, "19"},
        {"Ctrl-A", 1, "1"},
        {"house, code page 437's 127", U'\u2302', "127"},
        {"a", U'a', "97"},
        {"blank", U' ', "32"},
        {"tilde", U'~', "126"},
        {"e acute", U'\u00e9', "130"},
        {"full block", U'\u2588', "219"},
        {"box corner", U'\u2554', "201"},
        {"pound", U'\u00a3', "156"},
        {"euro, not in the code page", U'\u20ac', "unheld character"},
        {"a CJK character", U'\u4e2d', "unheld character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(KeyMap::keyOfCharacter(c.character)), c.key) << c.name;
    }
}

// The named keys carry the scan codes the field editor's callers test, and characters and
// scan codes go in and out of a Key unchanged.
TEST(KeyTest, NamedKeysHaveThePcScanCodes) {
    struct Case {
        Key key;
        int scanCode;
    };
    const Case cases[] = {
        {Key::f1, 59},      {Key::f3, 61},       {Key::f10, 68},     {Key::f11, 133},
        {Key::f12, 134},    {Key::home, 71},     {Key::up, 72},      {Key::pageUp, 73},
        {Key::left, 75},    {Key::centre, 76},   {Key::right, 77},   {Key::end, 79},
        {Key::down, 80},    {Key::pageDown, 81}, {Key::insert, 82},  {Key::del, 83},
        {Key::backTab, 15}, {Key::ctrlAt, 3},    {Key::shiftF1, 84}, {Key::ctrlF1, 94},
        {Key::altF1, 104},  {Key::altF12, 140},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Keys::scanCode(c.key), c.scanCode) << Keys::nameOf(c.key);
        // Going back from the number must give the same key, so no two keys in the table can share
        // a scan code.
        EXPECT_EQ(Keys::ofScanCode(c.scanCode), c.key) << c.scanCode;
        EXPECT_FALSE(Keys::isCharacter(c.key)) << Keys::nameOf(c.key);
    }
    // These keys are neither extended nor characters, and 0 is the answer for a key without a scan
    // code.
    for (const Key key : {Key::none, Key::enter, Key::esc, Key::tab, Key::backspace, Key::unheld}) {
        EXPECT_FALSE(Keys::isExtended(key)) << Keys::nameOf(key);
        EXPECT_FALSE(Keys::isCharacter(key)) << Keys::nameOf(key);
        EXPECT_EQ(Keys::scanCode(key), 0) << Keys::nameOf(key);
    }
    // 0 and 256 lie just outside the scan codes a Key can hold, and both give no key instead of a
    // wrong one.
    EXPECT_EQ(Keys::ofScanCode(0), Key::none);
    EXPECT_EQ(Keys::ofScanCode(256), Key::none);
}

TEST(KeyTest, EveryByteIsACharacterOrTheKeyItStandsFor) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
        const auto character = static_cast<unsigned char>(byte);
        const Key typed = Keys::ofCharacter(character);
        EXPECT_TRUE(Keys::isCharacter(typed)) << byte;
        EXPECT_FALSE(Keys::isExtended(typed)) << byte;
        EXPECT_EQ(Keys::characterOf(typed), character) << byte;
        // ofCharacter keeps the byte as a character whatever it is, while ofByte turns five of
        // them into keys. Byte 13 is character 13 from the first and Enter from the second. Byte 0
        // stays a character in both, unlike in KeyMap::keyOfCharacter.
        const Key alone = Keys::ofByte(character);
        switch (byte) {
        case 13:
            EXPECT_EQ(alone, Key::enter);
            break;
        case 8:
        case 127:
            EXPECT_EQ(alone, Key::backspace) << byte;
            break;
        case 9:
            EXPECT_EQ(alone, Key::tab);
            break;
        case 27:
            EXPECT_EQ(alone, Key::esc);
            break;
        default:
            EXPECT_EQ(alone, typed) << byte;
        }
    }
    EXPECT_EQ(Keys::nameOf(Keys::ofCharacter('a')), "'a'");
    EXPECT_EQ(Keys::nameOf(Keys::ofCharacter(19)), "character 19");
    EXPECT_EQ(Keys::nameOf(Key::f3), "F3");
}

} // namespace
