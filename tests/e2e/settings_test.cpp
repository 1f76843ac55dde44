// The settings file and the settings screen in a real terminal: what a first start leaves,
// what F3 saves, and what the next form and the next start make of it.
#include "support/ScreenPicture.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ScreenPicture::rowText;

const char* const firstPrompt = "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End";

std::string record(std::string spec, std::string output, char flag) {
    spec.resize(12, ' ');
    output.resize(12, ' ');
    return spec + output + flag + std::string(39, '\0');
}

std::string repeated(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

TEST(SettingsEndToEnd, FirstStartLeavesAnEmptyFileAndAMonochromeFormWithoutHint) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    EXPECT_TRUE(session.fileExists("orv.cfg"));
    EXPECT_EQ(session.readFile("orv.cfg"), "");
    const ScreenPicture::Picture screen = session.picture();
    EXPECT_EQ(rowText(screen, 3, 48, 78), std::string(31, ' '));
    EXPECT_EQ(screen.cells[9][39].background, 0);
    EXPECT_EQ(screen.cells[1][1].foreground, 7);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.readFile("orv.cfg"), "");
}

TEST(SettingsEndToEnd, SavedSettingsChangeTheNextFormAndTheNextStart) {
    {
        Tmux::Session session;
        session.start();
        session.waitForText(firstPrompt, 23);
        session.sendKeys({"F3"});
        session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
        // On an empty file the box comes up in colour with the first-use values.
        ScreenPicture::Picture box = session.picture();
        EXPECT_EQ(rowText(box, 7, 23, 44), "Color Monitor (Y/N)  Y");
        EXPECT_EQ(box.cells[6][22].foreground, 0);
        EXPECT_EQ(box.cells[6][22].background, 3);
        session.sendKeys({"Enter"});
        session.waitForText("Enter or change the default file path & wilcard structure", 23);
        session.typeText("src\\ *.txt");
        session.sendKeys({"Enter"});
        session.waitForText("Enter or change the default output file name or device", 23);
        session.typeText("rep.lst");
        session.sendKeys({"Enter"});
        session.waitForText("(Default = SRC\\*.TXT)", 3);
        EXPECT_EQ(session.readFile("orv.cfg"), record("SRC\\ *.TXT", "REP.LST", 'Y'));
        // The next form is in colour: cyan on blue, the title black on light grey.
        const ScreenPicture::Picture form = session.picture();
        EXPECT_EQ(rowText(form, 3, 50, 70), "(Default = SRC\\*.TXT)");
        EXPECT_EQ(form.cells[1][1].foreground, 3);
        EXPECT_EQ(form.cells[1][1].background, 1);
        EXPECT_EQ(form.cells[9][39].background, 1);
        EXPECT_EQ(form.cells[0][22].background, 7);
        session.sendKeys({"Escape"});
        EXPECT_EQ(session.waitForExit(), 0);
    }
    {
        Tmux::Session session;
        session.writeFile("orv.cfg", record("*.Q", "REPORT.TXT", 'Y'));
        session.start();
        session.waitForText("(Default = *.Q)", 3);
        EXPECT_EQ(session.picture().cells[1][1].background, 1);
        // Enter takes the stored file pattern, so the form goes on to the search string.
        session.sendKeys({"Enter"});
        session.waitForText("Enter search string or Esc to restart", 23);
        EXPECT_EQ(rowText(session.picture(), 3, 28, 47), std::string(20, ' '));
        session.sendKeys({"Escape"});
        session.waitForText(firstPrompt, 23);
        session.sendKeys({"Escape"});
        EXPECT_EQ(session.waitForExit(), 0);
        EXPECT_EQ(session.readFile("orv.cfg"), record("*.Q", "REPORT.TXT", 'Y'));
    }
}

TEST(SettingsEndToEnd, MonochromeChosenOnTheScreenRedrawsItAndTheNextForm) {
    Tmux::Session session;
    session.writeFile("orv.cfg", record("*.BAT", "PRN:", 'Y'));
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"F3"});
    session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
    session.typeText("n");
    session.sendKeys({"Enter"});
    session.waitForText("Enter or change the default file path & wilcard structure", 23);
    // Cleared to light grey on black, the frame without its title, the box again.
    ScreenPicture::Picture redrawn = session.picture();
    EXPECT_EQ(rowText(redrawn, 1, 22, 39), repeated("═", 18));
    EXPECT_EQ(rowText(redrawn, 7, 23, 44), "Color Monitor (Y/N)  N");
    EXPECT_EQ(redrawn.cells[9][39].background, 0);
    EXPECT_EQ(redrawn.cells[6][22].background, 0);
    session.sendKeys({"Enter"});
    session.waitForText("Enter or change the default output file name or device", 23);
    session.sendKeys({"Enter"});
    session.waitForText("(Default = *.BAT)", 3);
    EXPECT_EQ(session.readFile("orv.cfg"), record("*.BAT", "PRN:", 'N'));
    const ScreenPicture::Picture form = session.picture();
    EXPECT_EQ(form.cells[1][1].foreground, 7);
    EXPECT_EQ(form.cells[9][39].background, 0);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

TEST(SettingsEndToEnd, EscOnTheScreenOfAnEmptyFileWritesNothingAndLeavesCyan) {
    Tmux::Session session;
    session.start();
    session.waitForText(firstPrompt, 23);
    session.sendKeys({"F3"});
    session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
    session.sendKeys({"Enter"});
    session.waitForText("Enter or change the default file path & wilcard structure", 23);
    session.typeText("abc");
    session.sendKeys({"Escape"});
    session.waitForText(firstPrompt, 23);
    EXPECT_EQ(session.readFile("orv.cfg"), "");
    // The next form is monochrome again but cleared in the panel colour left in force.
    const ScreenPicture::Picture form = session.picture();
    EXPECT_EQ(form.cells[9][39].background, 3);
    EXPECT_EQ(form.cells[1][1].foreground, 0);
    EXPECT_EQ(form.cells[1][1].background, 3);
    EXPECT_EQ(form.cells[22][4].foreground, 7);
    EXPECT_EQ(form.cells[22][4].background, 0);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
}

// True when some screen line starts with text.
bool lineStartsWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.rfind(text, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(SettingsEndToEnd, DirectoryInPlaceOfTheFileEndsWithOneLine) {
    Tmux::Session session;
    std::filesystem::create_directory(session.directory() / "orv.cfg");
    session.start();
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_TRUE(lineStartsWith(session.lines(), "scrivora: Path/File access error: orv.cfg"))
        << ::testing::PrintToString(session.lines());
    EXPECT_TRUE(std::filesystem::is_directory(session.directory() / "orv.cfg"));
}

TEST(SettingsEndToEnd, UnwritableFileWorksForTheFormButASaveEndsAndKeepsIt) {
    Tmux::Session session;
    const std::string stored = record("*.BAT", "PRN:", 'Y');
    session.writeFile("orv.cfg", stored);
    const std::string path = (session.directory() / "orv.cfg").string();
    // Permission bits do not stop root, so the file is made immutable.
    SKIP_UNLESS(std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0,
                "chattr +i is not available here, so no file can be made unwritable");
    // Made writable again however the test ends, so that the session can remove it.
    struct Unfreeze {
        std::string path;
        // Best effort: a file that was never frozen has nothing to undo.
        ~Unfreeze() { (void)!std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()); }
    } unfreeze{path};
    session.start();
    session.waitForText("(Default = *.BAT)", 3);
    session.sendKeys({"F3"});
    session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
    session.sendKeys({"Enter", "Enter", "Enter"});
    EXPECT_EQ(session.waitForExit(), 1);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_TRUE(lineStartsWith(session.lines(), "scrivora: Permission denied: orv.cfg"))
        << ::testing::PrintToString(session.lines());
    EXPECT_EQ(session.readFile("orv.cfg"), stored);
}

} // namespace
