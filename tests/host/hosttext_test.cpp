// The host character set: code page 437 text as UTF-8, Latin-1 and the C locale's bytes,
// what each set can hold, and columns counted in characters.
#include "host/HostText.h"

#include <gtest/gtest.h>

namespace {

class HostTextTest : public ::testing::Test {
  protected:
    void TearDown() override { HostText::useCharacterSet(""); }
};

TEST_F(HostTextTest, TypedTextBecomesTheHostsBytes) {
    struct Case {
        const char* set;
        std::string cp437;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "caf\x82", "caf\xc3\xa9"},
        {"UTF-8", "\xdb x \xe0", "\xe2\x96\x88 x \xce\xb1"},
        {"UTF-8", "plain ASCII ~", "plain ASCII ~"},
        {"ISO-8859-1", "caf\x82 \x9c", "caf\xe9 \xa3"},
        {"ANSI_X3.4-1968", "caf\x82", "caf\x82"},
    };
    for (const Case& c : cases) {
        HostText::useCharacterSet(c.set);
        EXPECT_EQ(HostText::fromCp437(c.cp437), c.host) << c.set;
        // What the screen shows of a name the host holds: the typed text again.
        EXPECT_EQ(HostText::toCp437(c.host), c.cp437) << c.set;
    }
    // Host bytes no typed character makes stay as they are.
    HostText::useCharacterSet("UTF-8");
    EXPECT_EQ(HostText::toCp437("a\xff\xc3"), "a\xff\xc3");
}

TEST_F(HostTextTest, WhatEachSetCanHold) {
    HostText::useCharacterSet("UTF-8");
    for (int byte = 32; byte < 256; ++byte) {
        EXPECT_TRUE(HostText::canHold(static_cast<unsigned char>(byte))) << byte;
    }
    HostText::useCharacterSet("ISO-8859-1");
    EXPECT_TRUE(HostText::canHold('a'));
    EXPECT_TRUE(HostText::canHold(0x82));  // é
    EXPECT_FALSE(HostText::canHold(0xdb)); // full block
    EXPECT_FALSE(HostText::canHold(0xe0)); // alpha
    HostText::useCharacterSet("ANSI_X3.4-1968");
    EXPECT_TRUE(HostText::canHold(0xdb));
}

TEST_F(HostTextTest, ColumnsAreCountedInCharacters) {
    HostText::useCharacterSet("UTF-8");
    EXPECT_EQ(HostText::characterCount("caf\xc3\xa9 \xe2\x96\x88"), 6u);
    HostText::useCharacterSet("ANSI_X3.4-1968");
    EXPECT_EQ(HostText::characterCount("caf\xc3\xa9"), 5u);
}

} // namespace
