#include "rules/KeyMap.h"

#define NCURSES_NOMACROS 1
#include <curses.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A key as the console passes it, printable: "0+59" for an extended key, else the code.
std::string shown(const std::string& key) {
    if (key.empty()) {
        return "none";
    }
    if (key.size() == 2 && key[0] == '\0') {
        return "0+" + std::to_string(static_cast<unsigned char>(key[1]));
    }
    std::string text;
    for (const char byte : key) {
        text += (text.empty() ? "" : " ") + std::to_string(static_cast<unsigned char>(byte));
    }
    return text;
}

TEST(KeyMapTest, CursesKeyCodesBecomeTheSystemsKeys) {
    struct Case {
        const char* name;
        int keyCode;
        const char* key;
    };
    const Case cases[] = {
        {"Enter", KEY_ENTER, "13"},
        {"Backspace", KEY_BACKSPACE, "8"},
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
        {"Ctrl-Shift-F1", KEY_F(37), "none"},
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
        {"Print", KEY_PRINT, "none"},
        {"mouse", KEY_MOUSE, "none"},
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
    const Case cases[] = {
        {"carriage return", U'\r', "13"},
        {"line feed", U'\n', "13"},
        {"Ctrl-H", 8, "8"},
        {"DEL", 127, "8"},
        {"Tab", U'\t', "9"},
        {"Esc", 27, "27"},
        {"Ctrl-@", 0, "0+3"},
        {"Ctrl-S", 19, "19"},
        {"Ctrl-A", 1, "1"},
        {"a", U'a', "97"},
        {"blank", U' ', "32"},
        {"tilde", U'~', "126"},
        {"e acute", U'\u00e9', "130"},
        {"full block", U'\u2588', "219"},
        {"box corner", U'\u2554', "201"},
        {"pound", U'\u00a3', "156"},
        {"euro, not in the code page", U'\u20ac', "1"},
        {"a CJK character", U'\u4e2d', "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(KeyMap::keyOfCharacter(c.character)), c.key) << c.name;
    }
}

} // namespace
