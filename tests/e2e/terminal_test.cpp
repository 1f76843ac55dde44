// The program in a real terminal: refusals before anything is drawn, the terminal given back
// on every way out with the last screen left standing, the grid shown cell by cell as the
// console holds it, and keys arriving in the console's form.
#include "support/ScreenPicture.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const firstPrompt = "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End";

// A settings record as the settings screen writes it.
std::string settingsRecord(std::string spec, std::string output, char flag) {
    spec.resize(12, ' ');
    output.resize(12, ' ');
    return spec + output + flag + std::string(39, '\0');
}

// The screen of the first question: the form of the fixture with the first field's empty
// input bar (bright white full blocks on black) over row 3, columns 28 to 47.
ScreenPicture::Picture firstQuestion(const char* formPicture) {
    ScreenPicture::Picture picture;
    EXPECT_TRUE(ScreenPicture::load(formPicture, picture));
    for (int column = 28; column <= 47; ++column) {
        picture.cells[2][column - 1] = ScreenPicture::Cell{U'\u2588', 15, 0};
    }
    return picture;
}

// The same with text typed into the first field, in the monochrome entry colour.
ScreenPicture::Picture typedInto(ScreenPicture::Picture picture, std::u32string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        picture.cells[2][27 + i] = ScreenPicture::Cell{text[i], 15, 0};
    }
    return picture;
}

TEST(Terminal, TooSmallTerminalIsRefusedBeforeAnythingIsDrawn) {
    struct Case {
        int width, height;
    };
    for (Case size : {Case{79, 24}, Case{80, 20}, Case{80, 23}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        Tmux::Options options;
        options.width = size.width;
        options.height = size.height;
        Tmux::Session session(options);
        session.start();
        EXPECT_EQ(session.waitForExit(), 1);
        std::vector<std::string> screen = session.lines();
        EXPECT_EQ(screen[0], "scrivora: Terminal too small (needs 80x24): " +
                                 std::to_string(size.width) + "x" + std::to_string(size.height));
        EXPECT_EQ(screen[1], "[exit 1]");
        for (std::size_t row = 3; row <= screen.size(); ++row) {
            EXPECT_EQ(screen[row - 1], row == 3 ? "$" : "") << "row " << row;
        }
        EXPECT_TRUE(session.terminalRestored());
    }
}

TEST(Terminal, TerminalThatCannotPlaceTheCursorIsRefusedBeforeAnythingIsDrawn) {
    struct Case {
        const char* terminal;
        const char* line;
    };
    for (Case c : {Case{"dumb", "scrivora: Terminal cannot place the cursor: dumb"},
                   Case{"scrivora-no-such-terminal",
                        "scrivora: Unknown terminal type: scrivora-no-such-terminal"}}) {
        SCOPED_TRACE(c.terminal);
        Tmux::Options options;
        options.terminal = c.terminal;
        Tmux::Session session(options);
        session.start();
        EXPECT_EQ(session.waitForExit(), 1);
        std::vector<std::string> screen = session.lines();
        EXPECT_EQ(screen[0], c.line);
        EXPECT_EQ(screen[1], "[exit 1]");
        for (std::size_t row = 4; row <= screen.size(); ++row) {
            EXPECT_EQ(screen[row - 1], "") << "row " << row;
        }
        EXPECT_TRUE(session.terminalRestored());
    }
}

// A control byte in the stored file pattern reaches the error line escaped, never raw.
TEST(Terminal, DamagedSettingsFileGivesAnEscapedErrorLine) {
    Tmux::Session session;
    session.writeFile("orv.cfg", settingsRecord("\x12X\\*.BAS", "REPORT.TXT", 'N'));
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"Enter"});
    session.waitForText("Enter search string or Esc to restart", 23);
    session.typeText("x");
    session.sendKeys({"Enter"});
    session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);
    session.sendKeys({"Enter"});
    session.waitForText("Enter Replacement String", 23);
    session.sendKeys({"Enter"});
    session.waitForText("Enter Output Device/File Name", 23);
    session.sendKeys({"Enter"});
    EXPECT_EQ(session.waitForExit(), 1);
    bool found = false;
    for (const std::string& line : session.lines()) {
        found = found || line == "scrivora: Path not found: \\x12X\\*.BAS";
        EXPECT_EQ(line.find('\x12'), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << "no escaped error line";
    EXPECT_TRUE(session.terminalRestored());
}

TEST(Terminal, InputThatIsNoTerminalIsRefused) {
    Tmux::Session session;
    session.start("< /dev/null");
    EXPECT_EQ(session.waitForExit(), 1);
    std::vector<std::string> screen = session.lines();
    EXPECT_EQ(screen[0], "scrivora: Standard input is not a terminal");
    EXPECT_EQ(screen[1], "[exit 1]");
    EXPECT_TRUE(session.terminalRestored());
}

TEST(Terminal, EscAtTheFirstQuestionEndsWithAClearedScreen) {
    struct Case {
        const char* name;
        bool colour;
        int background; // of the cleared screen
    };
    for (Case c : {Case{"monochrome", false, 0}, Case{"colour", true, 1}}) {
        SCOPED_TRACE(c.name);
        Tmux::Session session;
        if (c.colour) {
            session.writeFile("orv.cfg", settingsRecord("", "", 'Y'));
        }
        session.start();
        session.waitForText(firstPrompt, 23);
        session.sendKeys({"Escape"});
        EXPECT_EQ(session.waitForExit(), 0);
        EXPECT_TRUE(session.terminalRestored());
        // The cleared screen stays, with the shell's lines at its top where the cursor was.
        std::vector<std::string> screen = session.lines();
        EXPECT_EQ(screen[0], "[exit 0]");
        EXPECT_EQ(screen[1], "$");
        ScreenPicture::Picture picture = session.picture();
        for (int row = 3; row <= static_cast<int>(screen.size()); ++row) {
            EXPECT_EQ(screen[row - 1], "") << "row " << row;
            for (int column = 1; column <= 80; ++column) {
                EXPECT_EQ(picture.cells[row - 1][column - 1].background, c.background)
                    << "row " << row << ", column " << column;
            }
        }
    }
}

TEST(Terminal, SignalsGiveTheTerminalBackAndLeaveTheFormStanding) {
    struct Case {
        const char* signal;
        int status;
    };
    for (Case c : {Case{"TERM", 143}, Case{"HUP", 129}, Case{"INT", 130}}) {
        SCOPED_TRACE(c.signal);
        Tmux::Session session;
        session.start();
        session.waitForText(firstPrompt, 23);
        session.signalProgram(c.signal);
        EXPECT_EQ(session.waitForExit(), c.status);
        EXPECT_TRUE(session.terminalRestored());
        std::vector<std::string> screen = session.lines();
        EXPECT_EQ(screen[22], std::string("    ") + firstPrompt);
        EXPECT_EQ(screen[23], "[exit " + std::to_string(c.status) + "]");
        EXPECT_EQ(screen[24], "$");
    }
}

TEST(Terminal, CtrlCEndsTheProgramLikeAnInterrupt) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"C-c"});
    EXPECT_EQ(session.waitForExit(), 130);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(Terminal, FormIsShownCellByCellInEachKindOfTerminal) {
    struct Case {
        const char* terminal;
        const char* settings; // "" for no settings file
        const char* picture;
    };
    const std::string colourSettings = settingsRecord("SRC\\ *.BAS", "REPORT.TXT", 'Y');
    const Case cases[] = {
        {"tmux-256color", "", "main_form_monochrome"},
        {"tmux-256color", colourSettings.c_str(), "main_form_colour"},
        // Eight colours only: the bright white of the bar and the fields comes out bold.
        {"screen", colourSettings.c_str(), "main_form_colour"},
        {"xterm", "", "main_form_monochrome"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + " " + c.picture);
        Tmux::Options options;
        options.terminal = c.terminal;
        Tmux::Session session(options);
        if (*c.settings != '\0') {
            session.writeFile("orv.cfg", std::string(c.settings, 64));
        }
        session.start();
        session.waitForText(firstPrompt, 23);
        EXPECT_TRUE(ScreenPicture::compare(firstQuestion(c.picture), session.picture(), c.picture,
                                           ScreenPicture::Match::asSeen));
        // The cursor waits at the start of the first field.
        EXPECT_EQ(session.cursorRow(), 3);
        EXPECT_EQ(session.cursorColumn(), 28);
        session.sendKeys({"Escape"});
        EXPECT_EQ(session.waitForExit(), 0);
    }
}

TEST(Terminal, WithoutUnicodeTheFrameIsDrawnWithLineDrawingCharacters) {
    Tmux::Options options;
    options.locale = "C";
    Tmux::Session session(options);
    session.start();
    session.waitForText(firstPrompt, 23);
    // The terminal's line drawing set has single lines only; the input bar is its block.
    ScreenPicture::Picture expected = firstQuestion("main_form_monochrome");
    for (auto& row : expected.cells) {
        for (ScreenPicture::Cell& cell : row) {
            const std::u32string doubled = U"\u2554\u2550\u2557\u2551\u255A\u255D";
            const std::u32string single = U"\u250C\u2500\u2510\u2502\u2514\u2518";
            if (std::size_t at = doubled.find(cell.character); at != std::u32string::npos) {
                cell.character = single[at];
            }
        }
    }
    EXPECT_TRUE(ScreenPicture::compare(expected, session.picture(),
                                       "the monochrome form in line drawing",
                                       ScreenPicture::Match::asSeen));
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(Terminal, TypedKeysReachTheFieldInTheConsolesForm) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    // A character outside code page 437 is refused with a beep; an accented letter is taken
    // as its code page byte and shown again as itself; Backspace takes the last one away.
    session.typeText("ab\u20ACc\u00E9x");
    session.waitForText("abc\u00E9x\u2588", 3);
    EXPECT_EQ(session.waitForBells(1), 1);
    session.sendKeys({"BSpace"});
    session.waitForText("abc\u00E9\u2588\u2588", 3);
    EXPECT_TRUE(
        ScreenPicture::compare(typedInto(firstQuestion("main_form_monochrome"), U"abc\u00E9"),
                               session.picture(), "the first question with abc\u00E9 typed"));
    EXPECT_EQ(session.cursorRow(), 3);
    EXPECT_EQ(session.cursorColumn(), 32);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(Terminal, ResizingIsNoKeyAndRedrawsTheScreen) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.typeText("ab");
    session.waitForText("ab\u2588", 3);
    session.resize(100, 30);
    session.resize(80, 25);
    session.typeText("c");
    session.waitForText("abc\u2588", 3);
    EXPECT_TRUE(ScreenPicture::compare(typedInto(firstQuestion("main_form_monochrome"), U"abc"),
                                       session.picture(), "the first question with abc typed"));
    EXPECT_EQ(session.bellCount(), 0);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

} // namespace
