// The screen pictures the console tests compare against: the format reads back what it
// writes, and a comparison names exactly the rows and attributes that differ.
#include "host/Console.h"
#include "support/ScreenPicture.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A screen with something of every kind: colours, frame and block characters, a wrap at
// column 80, and a write below the last row that must leave no trace.
void drawSample(Console& screen) {
    screen.SetColour(3, 1);
    screen.Cls();
    screen.Locate(1, 2);
    screen.Print("\xC9" + std::string(76, '\xCD') + "\xBB");
    screen.Locate(3, 4);
    screen.SetColour(15);
    screen.Print("Caf\x82 \xDB\xDB \xE3\x9B");
    screen.SetColour(0, 7);
    screen.Locate(25, 78);
    screen.Print("XYZ!");
}

class ScreenPictureTest : public ::testing::Test {
  protected:
    TestConsole keyboard;
    Console& screen = keyboard.console();
};

TEST_F(ScreenPictureTest, SampleScreenMatchesItsPicture) {
    drawSample(screen);
    EXPECT_TRUE(ScreenPicture::matches(screen, "console_sample"));
}

TEST_F(ScreenPictureTest, RenderedPictureParsesBackToTheSameCells) {
    drawSample(screen);
    ScreenPicture::Picture original = ScreenPicture::fromConsole(screen);
    ScreenPicture::Picture readBack;
    ASSERT_TRUE(ScreenPicture::parse(ScreenPicture::render(original), readBack));
    EXPECT_TRUE(readBack.cells == original.cells);
    EXPECT_EQ(ScreenPicture::rowText(readBack, 3, 4, 13), "Café ██ π¢");
}

TEST_F(ScreenPictureTest, DifferenceNamesOnlyTheDifferingRowsAndAttributes) {
    drawSample(screen);
    screen.SetColour(15, 1);
    screen.Locate(3, 6);
    screen.Print("F"); // only the character differs from the picture
    screen.SetColour(14, 1);
    screen.Locate(9, 40);
    screen.Print(" "); // only the foreground differs
    ::testing::AssertionResult result = ScreenPicture::matches(screen, "console_sample");
    ASSERT_FALSE(result);
    std::string message = result.message();
    EXPECT_NE(message.find("in 2 rows"), std::string::npos) << message;
    EXPECT_NE(message.find("row 3, text:"), std::string::npos) << message;
    EXPECT_EQ(message.find("row 3, foreground:"), std::string::npos) << message;
    EXPECT_EQ(message.find("row 3, background:"), std::string::npos) << message;
    EXPECT_NE(message.find("row 9, foreground:"), std::string::npos) << message;
    EXPECT_EQ(message.find("row 9, text:"), std::string::npos) << message;
    EXPECT_EQ(message.find("row 1,"), std::string::npos) << message;
    // The caret stands under column 6 of row 3: the marker line is indented like the rows.
    EXPECT_NE(message.find("\n                 ^\n"), std::string::npos) << message;
}

TEST(ScreenPictureParse, MalformedPicturesAreRejectedWithTheLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    std::string blankText = "text\n" + std::string(25, '\n');
    std::string colourRows(25 * 81, '7');
    for (int row = 0; row < 25; ++row) {
        colourRows[row * 81 + 80] = '\n';
    }
    std::string zeroRows(25 * 81, '0');
    for (int row = 0; row < 25; ++row) {
        zeroRows[row * 81 + 80] = '\n';
    }
    std::string good = blankText + "foreground\n" + colourRows + "background\n" + zeroRows;
    std::string longRow = good;
    longRow.replace(5, 0, std::string(81, 'x'));
    std::string brightBackground = good;
    brightBackground[brightBackground.size() - 3] = '8';
    const Case cases[] = {
        {"missing heading", good.substr(5), "expected the heading \"text\""},
        {"text row too long", longRow, "longer than 80"},
        {"background over 7", brightBackground, "no colour from 0 to 7"},
        {"cut short", good.substr(0, good.size() - 100), "must have 80 digits"},
        {"trailing text", good + "more\n", "unexpected text"},
    };
    ScreenPicture::Picture picture;
    ASSERT_TRUE(ScreenPicture::parse(good, picture));
    for (const Case& c : cases) {
        ::testing::AssertionResult result = ScreenPicture::parse(c.text, picture);
        EXPECT_FALSE(result) << c.name;
        EXPECT_NE(std::string(result.message()).find(c.expected), std::string::npos)
            << c.name << ": " << result.message();
    }
}

} // namespace
