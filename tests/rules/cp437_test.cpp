// Code page 437 against Unicode: known glyphs, and every byte's glyph leads back to it.
#include "rules/Cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, KnownGlyphsAndCodePoints) {
    struct Case {
        unsigned char byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x1F, U'\u25BC'}, {'A', U'A'},
        {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0x9C, U'\u00A3'}, {0xC9, U'\u2554'},
        {0xDB, U'\u2588'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp437::toUnicode(c.byte), c.glyph) << int(c.byte);
    }
    EXPECT_EQ(Cp437::fromUnicode(U'\u20AC'), -1); // the euro sign is not in the code page
    EXPECT_EQ(Cp437::fromUnicode(U'\u4E2D'), -1);
    EXPECT_EQ(Cp437::fromUnicode(U'\t'), 9); // typed ASCII stays ASCII, control codes too
}

// Each byte but 0 (a blank, like 32) has a glyph of its own, which gives the byte back:
// what the screen shows can be typed again.
TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
    for (int byte = 1; byte < 256; ++byte) {
        const char32_t glyph = Cp437::toUnicode(static_cast<unsigned char>(byte));
        EXPECT_EQ(Cp437::fromUnicode(glyph), byte) << byte;
    }
}

} // namespace
