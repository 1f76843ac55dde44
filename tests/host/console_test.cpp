// The console operations on the grid, and the scripted keyboard of the test console.
#include "host/Console.h"
#include "support/ScreenPicture.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ScreenPicture::rowText;

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { TestConsole::install(); }
    void TearDown() override { TestConsole::uninstall(); }

    // Every cell of row from fromColumn to toColumn has these colours.
    static void expectColours(int row, int fromColumn, int toColumn, int foreground,
                              int background) {
        for (int column = fromColumn; column <= toColumn; ++column) {
            const Console::Cell& cell = Console::cellAt(row, column);
            EXPECT_EQ(cell.foreground, foreground) << "row " << row << ", column " << column;
            EXPECT_EQ(cell.background, background) << "row " << row << ", column " << column;
        }
    }
};

TEST_F(ConsoleTest, StartsBlankInLightGreyOnBlackWithTheCursorHidden) {
    EXPECT_EQ(Console::foreground(), 7);
    EXPECT_EQ(Console::background(), 0);
    EXPECT_FALSE(Console::cursorVisible());
    EXPECT_EQ(Console::writeRow(), 1);
    EXPECT_EQ(Console::writeColumn(), 1);
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(row), std::string(80, ' '));
        expectColours(row, 1, 80, 7, 0);
    }
}

TEST_F(ConsoleTest, ClsFillsTheScreenInTheCurrentColoursAndGoesHome) {
    Console::Locate(12, 40);
    Console::Print("left over");
    Console::SetColour(3, 1);
    Console::Cls();
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(row), std::string(80, ' ')) << "row " << row;
        expectColours(row, 1, 80, 3, 1);
    }
    EXPECT_EQ(Console::writeRow(), 1);
    EXPECT_EQ(Console::writeColumn(), 1);
}

TEST_F(ConsoleTest, ColourSetLastStaysInForceAndALeftOutBackgroundIsKept) {
    struct Step {
        std::function<void()> set;
        int foreground, background;
    };
    const std::vector<Step> steps = {
        {[] { Console::SetColour(15); }, 15, 0},    {[] { Console::SetColour(3, 1); }, 3, 1},
        {[] { Console::SetColour(14); }, 14, 1},    {[] { Console::SetColour(0, 7); }, 0, 7},
        {[] { Console::SetColour(15, 0); }, 15, 0},
    };
    int column = 1;
    for (const Step& step : steps) {
        step.set();
        EXPECT_EQ(Console::foreground(), step.foreground);
        EXPECT_EQ(Console::background(), step.background);
        Console::Locate(5, column);
        Console::Print("ab");
        expectColours(5, column, column + 1, step.foreground, step.background);
        column += 2;
    }
    // Nothing restores a colour by itself: a later write, anywhere, still has the last one.
    Console::Locate(20, 1);
    Console::PrintLine("x");
    Console::Print("y");
    expectColours(20, 1, 1, 15, 0);
    expectColours(21, 1, 1, 15, 0);
}

TEST_F(ConsoleTest, WritesGoWhereLocateAndPrintLineLeaveThePosition) {
    struct Case {
        const char* name;
        std::function<void()> write;
        int row, fromColumn;
        std::string text;
        int endRow, endColumn;
    };
    const std::vector<Case> cases = {
        {"print at a position",
         [] {
             Console::Locate(3, 28);
             Console::Print("*.BAT");
         },
         3, 28, "*.BAT", 3, 33},
        {"print line moves to column 1 below",
         [] {
             Console::Locate(7, 30);
             Console::PrintLine("one");
             Console::Print("two");
         },
         8, 1, "two", 8, 4},
        {"print wraps past column 80",
         [] {
             Console::Locate(9, 78);
             Console::Print("ABCDE");
         },
         10, 1, "DE", 10, 3},
        {"tab writes blanks up to the column",
         [] {
             Console::Locate(11, 1);
             Console::Print("label");
             Console::TabTo(79);
             Console::Print("|");
         },
         11, 1, "label" + std::string(73, ' ') + "|", 11, 80},
        {"tab to a column already passed writes nothing",
         [] {
             Console::Locate(13, 10);
             Console::Print("abc");
             Console::TabTo(5);
             Console::Print("d");
         },
         13, 10, "abcd", 13, 14},
        {"tab past the row's end stops at its last column",
         [] {
             Console::Locate(15, 76);
             Console::TabTo(200);
             Console::Print("z");
         },
         15, 80, "z", 15, 81},
    };
    for (const Case& c : cases) {
        TestConsole::install();
        Console::Locate(1, 1);
        Console::Print(std::string(80, '.')); // shows any blank written by mistake
        for (int row = 2; row <= 25; ++row) {
            Console::Locate(row, 1);
            Console::Print(std::string(80, '.'));
        }
        Console::SetColour(3, 1);
        c.write();
        EXPECT_EQ(rowText(c.row, c.fromColumn, c.fromColumn + static_cast<int>(c.text.size()) - 1),
                  c.text)
            << c.name;
        expectColours(c.row, c.fromColumn, c.fromColumn + static_cast<int>(c.text.size()) - 1, 3,
                      1);
        EXPECT_EQ(Console::writeRow(), c.endRow) << c.name;
        EXPECT_EQ(Console::writeColumn(), c.endColumn) << c.name;
    }
    // The wrap leaves the rest of the row it started in as it was written.
    TestConsole::install();
    Console::Locate(9, 78);
    Console::Print("ABCDE");
    EXPECT_EQ(rowText(9, 77, 80), " ABC");
}

TEST_F(ConsoleTest, NothingIsDrawnBelowRow25AndTheScreenNeverScrolls) {
    Console::Locate(1, 1);
    Console::Print("top");
    Console::Locate(24, 1);
    Console::PrintLine("row 24");
    Console::PrintLine("row 25");
    EXPECT_EQ(Console::writeRow(), 26);
    Console::PrintLine("below");
    Console::Print("further below");
    Console::Locate(25, 78);
    Console::Print("XYZ!"); // the last character would be row 26, column 1
    EXPECT_EQ(rowText(1, 1, 5), "top  ");
    EXPECT_EQ(rowText(24, 1, 8), "row 24  ");
    EXPECT_EQ(rowText(25, 1, 8), "row 25  ");
    EXPECT_EQ(rowText(25, 77, 80), " XYZ");
    for (int row = 2; row <= 23; ++row) {
        EXPECT_EQ(rowText(row), std::string(80, ' ')) << "row " << row;
    }
}

TEST_F(ConsoleTest, WritesOffTheGridAreDropped) {
    Console::Locate(3, 0);
    Console::Print("AB"); // A falls before column 1, B lands in it
    Console::Locate(0, 5);
    Console::Print("C");
    EXPECT_EQ(rowText(3, 1, 2), "B ");
    for (int row = 1; row <= Console::rows; ++row) {
        if (row != 3) {
            EXPECT_EQ(rowText(row), std::string(80, ' ')) << "row " << row;
        }
    }
}

TEST_F(ConsoleTest, CursorVisibilityStaysAsSet) {
    Console::SetCursorVisible(true);
    Console::Locate(4, 17);
    Console::Print("x");
    EXPECT_TRUE(Console::cursorVisible());
    Console::Cls();
    EXPECT_TRUE(Console::cursorVisible());
    Console::SetCursorVisible(false);
    EXPECT_FALSE(Console::cursorVisible());
}

TEST_F(ConsoleTest, KeysComeInTheConsolesForm) {
    TestConsole::typeKeys("a\r\b\x1B\t");
    TestConsole::pressExtended(59);
    TestConsole::pressExtended(61);
    TestConsole::pressExtended(72);
    const std::vector<std::string> expected = {"a",
                                               "\r",
                                               "\b",
                                               "\x1B",
                                               "\t",
                                               std::string("\0;", 2),
                                               std::string("\0=", 2),
                                               std::string("\0H", 2)};
    for (const std::string& key : expected) {
        EXPECT_EQ(Console::PollKeyboard(), key);
    }
    EXPECT_EQ(TestConsole::keysLeft(), 0);
    // No key waiting: the poll that never waits says so; a waiting poll with the script run
    // dry ends the test instead of hanging, unless empty polls are allowed.
    EXPECT_EQ(Console::PollKeyboardAtOnce(), "");
    EXPECT_THROW(Console::PollKeyboard(), TestConsole::ScriptEnded);
    TestConsole::setEmptyPollsAllowed(true);
    EXPECT_EQ(Console::PollKeyboard(), "");
}

TEST_F(ConsoleTest, BeepsAreCounted) {
    EXPECT_EQ(TestConsole::beepCount(), 0);
    Console::Beep();
    Console::Beep();
    EXPECT_EQ(TestConsole::beepCount(), 2);
    TestConsole::install();
    EXPECT_EQ(TestConsole::beepCount(), 0);
}

} // namespace
