// The main form as drawn at the top of a pass, the colour roles behind it, and the message
// line, checked on the test console cell by cell.
#include "files/Files.h"
#include "host/Console.h"
#include "screens/ColourScheme.h"
#include "screens/MainScreen.h"
#include "settings/SettingsFile.h"
#include "support/ScreenPicture.h"
#include "support/TempDirectory.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs in a directory of its own, with the test console installed.
class MainScreenTest : public ::testing::Test {
  protected:
    TempDirectory scratch;

    TestConsole keyboard;
    Console& screen = keyboard.console();

    // The settings the form was drawn from.
    SettingsFile::Settings settings;

    // Writes orv.cfg with the given fields (nothing at all for an empty file) and loads it.
    void loadSettings(std::string spec, std::string output, char flag, bool empty = false) {
        std::ofstream out("orv.cfg", std::ios::binary | std::ios::trunc);
        if (!empty) {
            // Both fields take exactly 12 bytes: resize pads a short value with blanks and cuts a
            // long one. With the flag and the 39 zero bytes the file comes to 12 + 12 + 1 + 39 =
            // 64.
            spec.resize(12, ' ');
            output.resize(12, ' ');
            out << spec << output << flag << std::string(39, '\0');
        }
        // Closing flushes the stream, so the load below reads the finished file and not one that
        // is still empty.
        out.close();
        settings = SettingsFile::LoadSettings();
    }
};

TEST(ColourSchemeRoles, EachRoleSetsItsColoursInEachMode) {
    struct Case {
        ColourScheme::Role role;
        const char* name;
        int colourForeground, colourBackground;
        int monoForeground, monoBackground;
    };
    // 9 on 5 stands for whatever was in force before; it shows what a role leaves alone.
    const std::vector<Case> cases = {
        {ColourScheme::Role::base, "base", 3, 1, 7, 0},
        {ColourScheme::Role::title, "title", 0, 7, 0, 7},
        {ColourScheme::Role::panel, "panel", 0, 3, 9, 5},
        {ColourScheme::Role::bar, "bar", 15, 0, 15, 0},
        {ColourScheme::Role::entry, "entry", 15, 1, 15, 0},
        {ColourScheme::Role::echo, "echo", 15, 5, 15, 5},
    };
    Console screen;
    for (const Case& c : cases) {
        for (const char* flag : {"Y", "N", "y", ""}) {
            SCOPED_TRACE(std::string(c.name) + " with flag '" + flag + "'");
            SettingsFile::Settings settings;
            // The empty flag stands for settings that were never given one; they are left as
            // constructed and must count as monochrome.
            if (*flag != '\0') {
                settings.assignColourFlag(flag);
            }
            const bool colour = std::string(flag) == "Y";
            // Set afresh before every role, or the colours of the role before would pass for ones
            // left alone. In monochrome panel has to leave both, 9 on 5, while echo changes the
            // foreground to 15 and keeps the background 5.
            screen.SetColour(9, 5);
            ColourScheme::set(screen, c.role, settings.colourMode());
            EXPECT_EQ(screen.foreground(), colour ? c.colourForeground : c.monoForeground);
            EXPECT_EQ(screen.background(), colour ? c.colourBackground : c.monoBackground);
        }
    }
}

TEST_F(MainScreenTest, FrameCoversColumnsOneTo79OfRowsOneTo19AndEndsInRow19) {
    // Neither of these is a colour the untouched cells have (7 on 0), so the colours alone show
    // how far the frame reaches.
    screen.SetColour(2, 4);
    screen.Locate(1, 1);
    MainScreen::DrawMainFrame(screen);
    EXPECT_EQ(screen.writeRow(), 19);
    // Column 79 of row 19 is the last cell written; the position rests just after it, with column
    // 80 still blank.
    EXPECT_EQ(screen.writeColumn(), 80);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Console::Cell& cell = screen.cellAt(row, column);
            const bool framed = row <= 19 && column <= 79;
            EXPECT_EQ(cell.foreground, framed ? 2 : 7) << row << "," << column;
            EXPECT_EQ(cell.background, framed ? 4 : 0) << row << "," << column;
            if (!framed || column == 1) {
                EXPECT_EQ(cell.character, ' ') << row << "," << column;
            }
        }
    }
    EXPECT_EQ(ScreenPicture::rowText(screen, 4, 1, 79),
              " \xBA    Search #1" + std::string(43, ' ') + "Exact Case   (y/N)  \xBA");
    EXPECT_EQ(ScreenPicture::rowText(screen, 6, 1, 79),
              " \xBA    Output to" + std::string(45, ' ') + "BAK Files   (Y/n) \xBA");
}

TEST_F(MainScreenTest, MonochromeFormOfAnEmptySettingsFile) {
    loadSettings("", "", '\0', true);
    MainScreen::drawMainForm(screen, settings);
    EXPECT_TRUE(ScreenPicture::matches(screen, "main_form_monochrome"));
}

TEST_F(MainScreenTest, ColourFormWithTheCompactDefaultAsHint) {
    loadSettings("SRC\\ *.BAS", "REPORT.TXT", 'Y');
    MainScreen::drawMainForm(screen, settings);
    EXPECT_TRUE(ScreenPicture::matches(screen, "main_form_colour"));
    EXPECT_EQ(screen.foreground(), 3);
    EXPECT_EQ(screen.background(), 1);
}

TEST_F(MainScreenTest, BlankDefaultGivesAnEmptyHint) {
    // Twelve stored blanks shrink to nothing in the compact form, which leaves the hint with just
    // the blank after its equals sign.
    loadSettings("", "", 'N');
    MainScreen::drawMainForm(screen, settings);
    EXPECT_EQ(ScreenPicture::rowText(screen, 3, 50, 62), "(Default = ) ");
}

TEST_F(MainScreenTest, MonochromeFormIsClearedInTheColourInForce) {
    loadSettings("*.BAT", "", 'N');
    // 15 on 3 is no colour pair of the monochrome form, so cells that still have it were cleared
    // or drawn before the form set its own colours: the corner, the middle and the last cell.
    // Title, hint and message follow in theirs.
    screen.SetColour(15, 3);
    MainScreen::drawMainForm(screen, settings);
    EXPECT_EQ(screen.cellAt(1, 2), (Console::Cell{0xC9, 15, 3}));
    EXPECT_EQ(screen.cellAt(10, 40), (Console::Cell{' ', 15, 3}));
    EXPECT_EQ(screen.cellAt(25, 80), (Console::Cell{' ', 15, 3}));
    EXPECT_EQ(screen.cellAt(1, 22), (Console::Cell{' ', 0, 7}));
    EXPECT_EQ(screen.cellAt(3, 50), (Console::Cell{'(', 7, 0}));
    EXPECT_EQ(screen.cellAt(23, 5), (Console::Cell{'E', 7, 0}));
}

TEST_F(MainScreenTest, MessagesClearOnlyAsFarAsTheirBlanks) {
    struct Case {
        const char* name;
        std::string earlier;
        int column, blanks;
        std::string text;
        std::string row23;
    };
    // 62 characters from column 5 reach column 66. The 61 blanks of the first case stop at column
    // 65, so the closing # stays.
    const std::string replacementPrompt =
        "Enter Replacement String (Preceed File Text File Name With #T#";
    // Also 62 characters, columns 5 to 66. 64 blanks from column 1 stop at column 64, which leaves
    // the last two characters of the prompt.
    const std::string outputPrompt =
        "Enter Output Device/File Name or Esc to Restart (Default=PRN:)";
    const std::vector<Case> cases = {
        {"61 blanks after the replacement prompt", replacementPrompt, 5, 61,
         "Reading the Text into Memory ... Please wait.",
         "    Reading the Text into Memory ... Please wait." + std::string(16, ' ') + "#"},
        {"64 blanks from column 1 after the output prompt", outputPrompt, 1, 64,
         "Building work file ..... Please wait.",
         "Building work file ..... Please wait." + std::string(27, ' ') + ":)"},
        {"65 blanks cover the first prompt", std::string(MainScreen::firstPrompt), 5, 65,
         "Enter search string or Esc to restart", "    Enter search string or Esc to restart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.reset();
        MainScreen::writeMessage(screen, 5, 0, c.earlier, false);
        // Blanks are counted from the message's own column and go down before the text. The final
        // true moves the position to column 1 of row 24; the false above leaves it behind the
        // text.
        MainScreen::writeMessage(screen, c.column, c.blanks, c.text, true);
        std::string expected = c.row23;
        expected.resize(80, ' ');
        EXPECT_EQ(ScreenPicture::rowText(screen, 23), expected);
        EXPECT_EQ(screen.writeRow(), 24);
        EXPECT_EQ(screen.writeColumn(), 1);
    }
    // With false the position stays in row 23: three characters from column 5 end in column 7, so
    // the next one would go to column 8, whatever the number of blanks.
    MainScreen::writeMessage(screen, 5, 64, "abc", false);
    EXPECT_EQ(screen.writeRow(), 23);
    EXPECT_EQ(screen.writeColumn(), 8);
}

} // namespace
