// The main form in a real terminal: the real binary in tmux, 80x25, read back from the
// screen and from the files it leaves.
#include "support/ScreenPicture.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ScreenPicture::rowText;

// A bar of full blocks as the screen shows it.
std::string bar(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += "█";
    }
    return text;
}

// Starts the program in a directory without any file it could search, at the first question.
void startAtFirstQuestion(Tmux::Session& session) {
    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
}

TEST(FormEndToEnd, FormAppearsWithFrameTitleAndFirstPrompt) {
    Tmux::Session session;
    startAtFirstQuestion(session);
    const ScreenPicture::Picture screen = session.picture();
    EXPECT_EQ(rowText(screen, 1, 1, 21), " ╔═══════════════════");
    EXPECT_EQ(rowText(screen, 1, 22, 39), " Scrivora  V 1.1a ");
    EXPECT_EQ(rowText(screen, 1, 40, 79), std::string("═══════════════════════════════════════╗"));
    EXPECT_EQ(rowText(screen, 3, 1, 26), " ║ Files to Search/Replace");
    EXPECT_EQ(rowText(screen, 4, 7, 15), "Search #1");
    EXPECT_EQ(rowText(screen, 4, 59, 79), "Exact Case   (y/N)  ║");
    EXPECT_EQ(rowText(screen, 5, 4, 15), "Replace with");
    EXPECT_EQ(rowText(screen, 6, 7, 15), "Output to");
    EXPECT_EQ(rowText(screen, 6, 61, 79), "BAK Files   (Y/n) ║");
    EXPECT_EQ(rowText(screen, 19, 1, 3), " ╚═");
    EXPECT_EQ(rowText(screen, 19, 79, 79), "╝");
    // The first field waits as a bright white bar with the cursor at its start.
    EXPECT_EQ(rowText(screen, 3, 28, 47), bar(20));
    EXPECT_EQ(screen.cells[2][27].foreground, 15);
    EXPECT_EQ(session.cursorRow(), 3);
    EXPECT_EQ(session.cursorColumn(), 28);
    // The title is black on light grey, the frame light grey on black.
    EXPECT_EQ(screen.cells[0][22].foreground, 0);
    EXPECT_EQ(screen.cells[0][22].background, 7);
    EXPECT_EQ(screen.cells[1][1].foreground, 7);
    EXPECT_EQ(screen.cells[1][1].background, 0);

    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(FormEndToEnd, TypedAnswersShowInTheirFields) {
    Tmux::Session session;
    startAtFirstQuestion(session);
    session.typeText("*.xyz");
    session.sendKeys({"Enter"});
    session.waitForText("Enter search string or Esc to restart", 23);
    session.typeText("Needle x");
    session.sendKeys({"Enter"});
    session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);
    session.typeText("y");
    session.sendKeys({"Enter"});
    session.waitForText("Enter Replacement String (Preceed File Text File Name With #T#", 23);
    session.typeText("Pin");
    session.sendKeys({"Enter"});
    session.waitForText("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", 23);
    session.typeText("nul");
    session.sendKeys({"Enter"});
    session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);

    const ScreenPicture::Picture screen = session.picture();
    EXPECT_EQ(rowText(screen, 3, 28, 47), "*.xyz               ");
    EXPECT_EQ(rowText(screen, 4, 17, 56), "Needle x" + std::string(32, ' '));
    EXPECT_EQ(rowText(screen, 4, 70, 70), "y");
    EXPECT_EQ(rowText(screen, 5, 17, 56), "Pin" + std::string(37, ' '));
    EXPECT_EQ(rowText(screen, 6, 17, 30), "nul           ");
    EXPECT_EQ(rowText(screen, 6, 71, 71), "█");
    EXPECT_EQ(screen.cells[3][16].foreground, 15);
    EXPECT_EQ(session.cursorRow(), 6);
    EXPECT_EQ(session.cursorColumn(), 71);

    // Esc at the last question throws every answer away and asks again from the top.
    session.sendKeys({"Escape"});
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    const ScreenPicture::Picture again = session.picture();
    EXPECT_EQ(rowText(again, 3, 28, 47), bar(20));
    EXPECT_EQ(rowText(again, 4, 17, 56), std::string(40, ' '));
    EXPECT_EQ(rowText(again, 4, 70, 70), " ");
    EXPECT_EQ(rowText(again, 5, 17, 56), std::string(40, ' '));
    EXPECT_EQ(rowText(again, 6, 17, 30), std::string(14, ' '));
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(FormEndToEnd, ExtendedKeyActsAsEnterAndF1Restarts) {
    Tmux::Session session;
    startAtFirstQuestion(session);
    session.typeText("*.xyz");
    session.sendKeys({"Enter"});
    session.waitForText("Enter search string or Esc to restart", 23);
    session.typeText("abc");
    // A cursor key ends the field like Enter, leaving the rest of the bar.
    session.sendKeys({"Up"});
    session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);
    EXPECT_EQ(rowText(session.picture(), 4, 17, 20), "abc█");
    session.sendKeys({"F1"});
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    EXPECT_EQ(rowText(session.picture(), 4, 17, 20), "    ");
    // F1 at the first question ends the program with the screen cleared.
    session.sendKeys({"F1"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
    for (const std::string& line : session.lines()) {
        EXPECT_EQ(line.find("Scrivora"), std::string::npos) << line;
    }
}

TEST(FormEndToEnd, LastAnswerStartsTheRun) {
    Tmux::Session session;
    startAtFirstQuestion(session);
    for (const char* answer : {"*.xyz", "needle", "", "", "nul"}) {
        session.typeText(answer);
        session.sendKeys({"Enter"});
    }
    EXPECT_EQ(session.waitForExit(), 0);
    // The form stays on the screen after the end, the last message with it.
    bool shown = false;
    for (const std::string& line : session.lines()) {
        shown = shown || line.rfind("Building work file ..... Please wait.", 0) == 0;
    }
    EXPECT_TRUE(shown) << "no final message on the screen";
    EXPECT_FALSE(session.fileExists("orv.cfg")) << "starting the program made orv.cfg";
}

} // namespace
