// The settings file and the settings screen in a real terminal: that starting makes none,
// where F3 saves, and what the next form and the next start, here or elsewhere, make of it.
#include "support/FormAnswers.h"
#include "support/HostFiles.h"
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

// The settings file of the configuration directory under the session's home.
std::filesystem::path userSettings(const std::filesystem::path& home) {
    return home / ".config" / "scrivora" / "orv.cfg";
}

// Nothing under the home, and no orv.cfg here: the program made no settings file.
void expectNoSettingsFile(const Tmux::Session& session) {
    EXPECT_FALSE(session.fileExists("orv.cfg"));
    EXPECT_TRUE(std::filesystem::is_empty(session.homeDirectory()))
        << "something was made in the home directory";
}

// Answers the form up to the run: files, search string, case, no replacement, output.
void answerSearch(Tmux::Session& session, const std::string& files, const std::string& output) {
    FormAnswers::answerSearch(session, {files, "gosub", "", output});
}

TEST(SettingsEndToEnd, StartsRunsAndEscMakeNoSettingsFile) {
    {
        Tmux::Session session;
        session.start();
        session.waitForText(firstPrompt, 23);
        expectNoSettingsFile(session);
        const ScreenPicture::Picture screen = session.picture();
        EXPECT_EQ(rowText(screen, 3, 48, 78), std::string(31, ' '));
        EXPECT_EQ(screen.cells[9][39].background, 0);
        EXPECT_EQ(screen.cells[1][1].foreground, 7);
        // Esc at a later question starts the form again; Esc at the first one ends it.
        session.typeText("*.bas");
        session.sendKeys({"Enter"});
        session.waitForText("Enter search string or Esc to restart", 23);
        session.sendKeys({"Escape"});
        session.waitForText(firstPrompt, 23);
        session.sendKeys({"Escape"});
        EXPECT_EQ(session.waitForExit(), 0);
        expectNoSettingsFile(session);
    }
    {
        Tmux::Session session;
        session.writeFile("main.bas", "10 GOSUB 20\n20 RETURN\n");
        session.start();
        session.waitForText(firstPrompt, 23);
        answerSearch(session, "*.bas", "report.txt");
        EXPECT_EQ(session.waitForExit(), 0);
        expectNoSettingsFile(session);
        EXPECT_NE(HostFiles::readBytes(session.directory() / "main.bas"), "");
    }
}

// Without an orv.cfg here, the settings screen saves into the configuration directory
// (made with its directories), the defaults as typed; they hold in another directory, and
// XDG_CONFIG_HOME moves them.
TEST(SettingsEndToEnd, SettingsSavedInOneDirectoryHoldInAnother) {
    Tmux::Session first;
    first.start();
    first.waitForText(firstPrompt, 23);
    first.sendKeys({"F3"});
    first.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
    // Without a settings file the box comes up in colour with the first-use values.
    ScreenPicture::Picture box = first.picture();
    EXPECT_EQ(rowText(box, 7, 23, 44), "Color Monitor (Y/N)  Y");
    EXPECT_EQ(box.cells[6][22].foreground, 0);
    EXPECT_EQ(box.cells[6][22].background, 3);
    first.sendKeys({"Enter"});
    first.waitForText("Enter or change the default file path & wilcard structure", 23);
    first.typeText("src\\ *.txt");
    first.sendKeys({"Enter"});
    first.waitForText("Enter or change the default output file name or device", 23);
    first.typeText("rep.lst");
    first.sendKeys({"Enter"});
    first.waitForText("(Default = src\\*.txt)", 3);
    const std::filesystem::path saved = userSettings(first.homeDirectory());
    EXPECT_EQ(HostFiles::readBytes(saved), record("src\\ *.txt", "rep.lst", 'Y'));
    EXPECT_EQ(std::filesystem::status(saved.parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(first.fileExists("orv.cfg"));
    // The next form is in colour: cyan on blue, the title black on light grey.
    const ScreenPicture::Picture form = first.picture();
    EXPECT_EQ(rowText(form, 3, 50, 70), "(Default = src\\*.txt)");
    EXPECT_EQ(form.cells[1][1].foreground, 3);
    EXPECT_EQ(form.cells[1][1].background, 1);
    EXPECT_EQ(form.cells[9][39].background, 1);
    EXPECT_EQ(form.cells[0][22].background, 7);
    first.sendKeys({"Escape"});
    EXPECT_EQ(first.waitForExit(), 0);

    // Another directory, the same home: the same defaults, in colour; nothing written.
    Tmux::Options sameHome;
    sameHome.home = first.homeDirectory();
    {
        Tmux::Session second(sameHome);
        second.start();
        second.waitForText("(Default = src\\*.txt)", 3);
        EXPECT_EQ(second.picture().cells[1][1].background, 1);
        second.sendKeys({"Escape"});
        EXPECT_EQ(second.waitForExit(), 0);
        EXPECT_FALSE(second.fileExists("orv.cfg"));
    }
    EXPECT_EQ(HostFiles::readBytes(saved), record("src\\ *.txt", "rep.lst", 'Y'));

    // XDG_CONFIG_HOME names the configuration directory: the home's settings are not read.
    Tmux::Options elsewhere = sameHome;
    elsewhere.configHome = first.homeDirectory() / "xdg";
    {
        Tmux::Session third(elsewhere);
        third.start();
        third.waitForText(firstPrompt, 23);
        EXPECT_EQ(rowText(third.picture(), 3, 48, 78), std::string(31, ' '));
        third.sendKeys({"F3"});
        third.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
        third.sendKeys({"n", "Enter", "Enter", "Enter"});
        third.waitForText(firstPrompt, 23);
        third.sendKeys({"Escape"});
        EXPECT_EQ(third.waitForExit(), 0);
        EXPECT_EQ(HostFiles::readBytes(first.homeDirectory() / "xdg" / "scrivora" / "orv.cfg"),
                  record("", "", 'N'));
    }
    EXPECT_EQ(HostFiles::readBytes(saved), record("src\\ *.txt", "rep.lst", 'Y'));
}

// An orv.cfg here wins over the configuration directory's, and a save goes back to it.
TEST(SettingsEndToEnd, AFileHereWinsAndASaveGoesBackToIt) {
    Tmux::Session session;
    const std::filesystem::path user = userSettings(session.homeDirectory());
    std::filesystem::create_directories(user.parent_path());
    HostFiles::writeBytes(user, record("*.usr", "user.lst", 'N'));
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
    session.sendKeys({"F3"});
    session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
    session.sendKeys({"Enter"});
    session.waitForText("Enter or change the default file path & wilcard structure", 23);
    session.typeText("*.Here");
    session.sendKeys({"Enter"});
    session.waitForText("Enter or change the default output file name or device", 23);
    session.sendKeys({"Enter"});
    session.waitForText("(Default = *.Here)", 3);
    session.sendKeys({"Escape"});
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.readFile("orv.cfg"), record("*.Here", "REPORT.TXT", 'Y'));
    EXPECT_EQ(HostFiles::readBytes(user), record("*.usr", "user.lst", 'N'));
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

TEST(SettingsEndToEnd, EscOnTheScreenWithoutAFileWritesNothingAndLeavesCyan) {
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
    expectNoSettingsFile(session);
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

// The settings file read from the configuration directory is the program's own there too: a
// run over that directory passes over it, as it passes over an orv.cfg here.
TEST(SettingsEndToEnd, ARunNeverReadsTheSettingsFileItReadFromTheConfigurationDirectory) {
    Tmux::Session session;
    const std::filesystem::path user = userSettings(session.homeDirectory());
    std::filesystem::create_directories(user.parent_path());
    HostFiles::writeBytes(user, record("*.bas", "gosub.lst", 'N'));
    HostFiles::writeBytes(user.parent_path() / "notes.txt", "gosub\n");
    session.start();
    session.waitForText("(Default = *.bas)", 3);
    answerSearch(session, "~/.config/scrivora/*.*", "report.txt");
    EXPECT_EQ(session.waitForExit(), 0);
    const std::string report = session.readFile("report.txt");
    EXPECT_NE(report.find("~/.config/scrivora/notes.txt"), std::string::npos) << report;
    EXPECT_EQ(report.find("orv.cfg"), std::string::npos) << report;
}
