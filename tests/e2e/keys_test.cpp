// Raw keys in a real terminal, under tmux and under GNU screen: the control keys that a
// terminal would take for flow control or job control reach the form (which beeps at them),
// an Esc that arrives glued to the next character is an Esc and then that character, and the
// terminal's own key sequences (F3, the arrows) are still one key each.
#include "support/Screen.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

namespace {

const char* const firstPrompt = "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End";
const char* const settingsPrompt = "Select Y for Color, or N for Monochrome monitor";
const char* const searchPrompt = "Enter search string or Esc to restart";
const char* const casePrompt = "Enter Y or N as required, or press Esc to Restart";
// screen's hardcopy does not write the frame's box drawing as UTF-8: under screen the waits
// are on plain text only.

TEST(KeysUnderTmux, CtrlSCtrlQAndCtrlZBeepAndTheFormGoesOn) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"C-s", "C-q", "C-z", "C-\\"});
    EXPECT_EQ(session.waitForBells(4), 4);
    // Neither frozen nor stopped: what is typed next is shown in the field.
    session.typeText("ab");
    session.waitForText("ab\u2588", 3);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(KeysUnderTmux, EscGluedToALetterAbandonsTheSettingsScreenAndTheLetterFollows) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"F3"});
    session.waitForText(settingsPrompt, 23);
    // tmux sends M-x as Esc and x in one write, as a multiplexer sends an Esc it held back.
    session.sendKeys({"M-x"});
    session.waitForText(firstPrompt, 23);
    session.waitForText("x\u2588", 3);
    EXPECT_FALSE(session.fileExists("orv.cfg")) << "the settings were saved";
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(KeysUnderTmux, ArrowKeysAreOneKeyEach) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.typeText("*.bas");
    // An extended key ends the field as Enter does; read as Esc and letters it would restart.
    session.sendKeys({"Down"});
    session.waitForText(searchPrompt, 23);
    session.typeText("x");
    session.sendKeys({"Up"});
    session.waitForText(casePrompt, 23);
    EXPECT_EQ(session.bellCount(), 0);
    session.sendKeys({"Escape"});
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(KeysUnderScreen, CtrlSCtrlQAndCtrlZBeepAndTheFormGoesOn) {
    Screen::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.stuff("\x13");
    session.stuff("\x11");
    session.stuff("\x1A");
    EXPECT_EQ(session.waitForBells(3), 3);
    session.stuff("ab");
    session.waitForText("Files to Search/Replace ab", 3);
    session.stuff("\x1B");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(KeysUnderScreen, EscGluedToALetterAbandonsTheSettingsScreenAndTheLetterFollows) {
    Screen::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.stuff(Screen::Session::keySequence("kf3"));
    session.waitForText(settingsPrompt, 23);
    session.stuff("\x1Bx");
    session.waitForText(firstPrompt, 23);
    session.waitForText("Files to Search/Replace x", 3);
    EXPECT_FALSE(std::filesystem::exists(session.directory() / "orv.cfg"))
        << "the settings were saved";
    session.stuff("\x1B");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
}

TEST(KeysUnderScreen, ArrowKeysAreOneKeyEach) {
    Screen::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.stuff("*.bas" + Screen::Session::keySequence("kcud1"));
    session.waitForText(searchPrompt, 23);
    session.stuff("x" + Screen::Session::keySequence("kcuu1"));
    session.waitForText(casePrompt, 23);
    EXPECT_EQ(session.bellCount(), 0);
    session.stuff("\x1B");
    session.waitForText(firstPrompt, 23);
    session.stuff("\x1B");
    EXPECT_EQ(session.waitForExit(), 0);
}

} // namespace
