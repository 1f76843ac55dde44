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

// Gives each test a fresh console with a scripted keyboard, so no text, colour, key or beep
// carries over from one test to the next.
class ConsoleTest : public ::testing::Test {
  protected:
    TestConsole keyboard;
    // Refers into keyboard, so it must stay declared after it: members are initialised in the
    // order of declaration.
    Console& screen = keyboard.console();

    // Every cell of row from fromColumn to toColumn has these colours.
    void expectColours(int row, int fromColumn, int toColumn, int foreground, int background) {
        // Both end columns are included, so passing the same column twice checks a single cell.
        for (int column = fromColumn; column <= toColumn; ++column) {
            const Console::Cell& cell = screen.cellAt(row, column);
            EXPECT_EQ(cell.foreground, foreground) << "row " << row << ", column " << column;
            EXPECT_EQ(cell.background, background) << "row " << row << ", column " << column;
        }
    }
};

TEST_F(ConsoleTest, StartsBlankInLightGreyOnBlackWithTheCursorHidden) {
    EXPECT_EQ(screen.foreground(), 7);
    EXPECT_EQ(screen.background(), 0);
    EXPECT_FALSE(screen.cursorVisible());
    EXPECT_EQ(screen.writeRow(), 1);
    EXPECT_EQ(screen.writeColumn(), 1);
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(screen, row), std::string(80, ' '));
        expectColours(row, 1, 80, 7, 0);
    }
}

TEST_F(ConsoleTest, ClsFillsTheScreenInTheCurrentColoursAndGoesHome) {
    // After these nine characters the write position is row 12, column 49, so finding row 1,
    // column 1 below shows that Cls moved it.
    screen.Locate(12, 40);
    screen.Print("left over");
    screen.SetColour(3, 1);
    screen.Cls();
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(screen, row), std::string(80, ' ')) << "row " << row;
        expectColours(row, 1, 80, 3, 1);
    }
    EXPECT_EQ(screen.writeRow(), 1);
    EXPECT_EQ(screen.writeColumn(), 1);
}

TEST_F(ConsoleTest, ColourSetLastStaysInForceAndALeftOutBackgroundIsKept) {
    struct Step {
        std::function<void(Console&)> set;
        int foreground, background;
    };
    // The order matters: each step starts from the colours the one before left. The third sets
    // only foreground 14 and expects background 1, which comes from the second step.
    const std::vector<Step> steps = {
        {[](Console& screen) { screen.SetColour(15); }, 15, 0},
        {[](Console& screen) { screen.SetColour(3, 1); }, 3, 1},
        {[](Console& screen) { screen.SetColour(14); }, 14, 1},
        {[](Console& screen) { screen.SetColour(0, 7); }, 0, 7},
        {[](Console& screen) { screen.SetColour(15, 0); }, 15, 0},
    };
    int column = 1;
    for (const Step& step : steps) {
        step.set(screen);
        EXPECT_EQ(screen.foreground(), step.foreground);
        EXPECT_EQ(screen.background(), step.background);
        screen.Locate(5, column);
        screen.Print("ab");
        expectColours(5, column, column + 1, step.foreground, step.background);
        // Each step writes two fresh cells, columns 1 and 2 for the first and 9 and 10 for the
        // fifth, so no step's colours are checked on another's cells.
        column += 2;
    }
    // Nothing restores a colour by itself: a later write, anywhere, still has the last one.
    screen.Locate(20, 1);
    screen.PrintLine("x");
    screen.Print("y");
    expectColours(20, 1, 1, 15, 0);
    expectColours(21, 1, 1, 15, 0);
}

TEST_F(ConsoleTest, WritesGoWhereLocateAndPrintLineLeaveThePosition) {
    struct Case {
        const char* name;
        std::function<void(Console&)> write;
        // row and fromColumn say where text is looked for, which need not be where the case began
        // writing; endRow and endColumn are the write position it must leave.
        int row, fromColumn;
        std::string text;
        int endRow, endColumn;
    };
    const std::vector<Case> cases = {
        {"print at a position",
         [](Console& screen) {
             screen.Locate(3, 28);
             screen.Print("*.BAT");
         },
         3, 28, "*.BAT", 3, 33},
        {"print line moves to column 1 below",
         [](Console& screen) {
             screen.Locate(7, 30);
             screen.PrintLine("one");
             screen.Print("two");
         },
         8, 1, "two", 8, 4},
        {"print wraps past column 80",
         [](Console& screen) {
             // Columns 78 to 80 of row 9 take ABC, then D and E go to columns 1 and 2 of row 10,
             // leaving the position at column 3.
             screen.Locate(9, 78);
             screen.Print("ABCDE");
         },
         10, 1, "DE", 10, 3},
        {"tab writes blanks up to the column",
         [](Console& screen) {
             // label fills columns 1 to 5, the tab fills 6 to 78 with 73 blanks, and the bar lands
             // in column 79 itself.
             screen.Locate(11, 1);
             screen.Print("label");
             screen.TabTo(79);
             screen.Print("|");
         },
         11, 1, "label" + std::string(73, ' ') + "|", 11, 80},
        {"tab to a column already passed writes nothing",
         [](Console& screen) {
             screen.Locate(13, 10);
             screen.Print("abc");
             screen.TabTo(5);
             screen.Print("d");
         },
         13, 10, "abcd", 13, 14},
        {"tab past the row's end stops at its last column",
         [](Console& screen) {
             // The target 200 is cut to 80. Writing in column 80 leaves the position at column 81
             // of the same row: the wrap waits until another character is printed.
             screen.Locate(15, 76);
             screen.TabTo(200);
             screen.Print("z");
         },
         15, 80, "z", 15, 81},
    };
    for (const Case& c : cases) {
        screen.reset();
        screen.Locate(1, 1);
        screen.Print(std::string(80, '.')); // shows any blank written by mistake
        for (int row = 2; row <= 25; ++row) {
            screen.Locate(row, 1);
            screen.Print(std::string(80, '.'));
        }
        screen.SetColour(3, 1);
        c.write(screen);
        // The last column is the start plus the length less one: *.BAT from column 28 ends in 32.
        // The length counts bytes, so the expected text must be ASCII for bytes and columns to
        // agree.
        EXPECT_EQ(rowText(screen, c.row, c.fromColumn,
                          c.fromColumn + static_cast<int>(c.text.size()) - 1),
                  c.text)
            << c.name;
        expectColours(c.row, c.fromColumn, c.fromColumn + static_cast<int>(c.text.size()) - 1, 3,
                      1);
        EXPECT_EQ(screen.writeRow(), c.endRow) << c.name;
        EXPECT_EQ(screen.writeColumn(), c.endColumn) << c.name;
    }
    // The wrap leaves the rest of the row it started in as it was written.
    screen.reset();
    screen.Locate(9, 78);
    screen.Print("ABCDE");
    EXPECT_EQ(rowText(screen, 9, 77, 80), " ABC");
}

TEST_F(ConsoleTest, NothingIsDrawnBelowRow25AndTheScreenNeverScrolls) {
    screen.Locate(1, 1);
    screen.Print("top");
    screen.Locate(24, 1);
    screen.PrintLine("row 24");
    screen.PrintLine("row 25");
    // Row 26 is a legal write position though it is off the grid; what is printed from there is
    // dropped rather than scrolling the screen up.
    EXPECT_EQ(screen.writeRow(), 26);
    screen.PrintLine("below");
    screen.Print("further below");
    screen.Locate(25, 78);
    screen.Print("XYZ!"); // the last character would be row 26, column 1
    EXPECT_EQ(rowText(screen, 1, 1, 5), "top  ");
    EXPECT_EQ(rowText(screen, 24, 1, 8), "row 24  ");
    EXPECT_EQ(rowText(screen, 25, 1, 8), "row 25  ");
    EXPECT_EQ(rowText(screen, 25, 77, 80), " XYZ");
    for (int row = 2; row <= 23; ++row) {
        EXPECT_EQ(rowText(screen, row), std::string(80, ' ')) << "row " << row;
    }
}

TEST_F(ConsoleTest, WritesOffTheGridAreDropped) {
    // Locate keeps column 0 as given instead of moving it to 1; otherwise A would land in column 1
    // and B in 2.
    screen.Locate(3, 0);
    screen.Print("AB"); // A falls before column 1, B lands in it
    screen.Locate(0, 5);
    screen.Print("C");
    EXPECT_EQ(rowText(screen, 3, 1, 2), "B ");
    for (int row = 1; row <= Console::rows; ++row) {
        if (row != 3) {
            EXPECT_EQ(rowText(screen, row), std::string(80, ' ')) << "row " << row;
        }
    }
}

TEST_F(ConsoleTest, CursorVisibilityStaysAsSet) {
    screen.SetCursorVisible(true);
    screen.Locate(4, 17);
    screen.Print("x");
    EXPECT_TRUE(screen.cursorVisible());
    screen.Cls();
    EXPECT_TRUE(screen.cursorVisible());
    screen.SetCursorVisible(false);
    EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(ConsoleTest, KeysComeAsTheScriptQueuedThem) {
    keyboard.typeKeys("a\r\b\x1B\t\x13");
    keyboard.press(Key::f1);
    // The length 5 has to be given because the script starts with a zero byte, where a plain C
    // string would end. A zero byte and the character after it make one key: = gives F3 and H
    // gives up, while z stands alone.
    keyboard.pressScript(std::string("\0=\0Hz", 5));
    const std::vector<Key> expected = {
        Keys::ofCharacter('a'), Key::enter, Key::backspace, Key::esc, Key::tab,
        Keys::ofCharacter(19),  Key::f1,    Key::f3,        Key::up,  Keys::ofCharacter('z')};
    for (const Key key : expected) {
        EXPECT_EQ(screen.PollKeyboard(), key) << Keys::nameOf(key);
    }
    EXPECT_EQ(keyboard.keysLeft(), 0);
    // No key waiting: the poll that never waits says so; a waiting poll with the script run
    // dry ends the test instead of hanging, unless empty polls are allowed.
    EXPECT_EQ(screen.PollKeyboardAtOnce(), Key::none);
    EXPECT_THROW(screen.PollKeyboard(), TestConsole::ScriptEnded);
    keyboard.setEmptyPollsAllowed(true);
    EXPECT_EQ(screen.PollKeyboard(), Key::none);
}

TEST(ConsoleWithoutHost, GivesNoKeys) {
    // No TestConsole stands behind this one, so even the waiting poll gives no key instead of
    // throwing.
    Console screen;
    EXPECT_EQ(screen.PollKeyboard(), Key::none);
    EXPECT_EQ(screen.PollKeyboardAtOnce(), Key::none);
}

// Each console has its own grid, position, colours and keyboard.
TEST(TwoConsoles, KeepTheirOwnGridsAndKeys) {
    TestConsole first;
    TestConsole second;
    first.typeKeys("a");
    second.typeKeys("b");
    first.console().SetColour(15, 1);
    first.console().Locate(5, 10);
    first.console().Print("one");
    // Printed without a Locate, so it must land at second's own starting position; with a shared
    // position it would follow one on row 5.
    second.console().Print("two");
    first.console().Beep();
    EXPECT_EQ(ScreenPicture::rowText(first.console(), 5, 10, 12), "one");
    EXPECT_EQ(ScreenPicture::rowText(second.console(), 5, 10, 12), "   ");
    EXPECT_EQ(ScreenPicture::rowText(second.console(), 1, 1, 3), "two");
    EXPECT_EQ(second.console().foreground(), 7);
    EXPECT_EQ(second.console().writeColumn(), 4);
    // second is polled first although first's key was queued earlier; a single shared queue would
    // give a here.
    EXPECT_EQ(second.console().PollKeyboard(), Keys::ofCharacter('b'));
    EXPECT_EQ(first.console().PollKeyboard(), Keys::ofCharacter('a'));
    EXPECT_EQ(first.beepCount(), 1);
    EXPECT_EQ(second.beepCount(), 0);
}

TEST_F(ConsoleTest, BeepsAreCounted) {
    EXPECT_EQ(keyboard.beepCount(), 0);
    screen.Beep();
    screen.Beep();
    EXPECT_EQ(keyboard.beepCount(), 2);
    // Clearing the script also sets the beep count back to zero.
    keyboard.clearScript();
    EXPECT_EQ(keyboard.beepCount(), 0);
}

} // namespace
