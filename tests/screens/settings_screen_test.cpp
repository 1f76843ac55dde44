// The settings screen over the main form: the box in each mode, the colour flag and the two
// defaults, and the bytes it leaves in orv.cfg for every way it can end.
#include "files/Files.h"
#include "host/Console.h"
#include "screens/FieldEditor.h"
#include "screens/MainScreen.h"
#include "screens/SettingsScreen.h"
#include "settings/SettingsFile.h"
#include "support/HostFiles.h"
#include "support/ScreenPicture.h"
#include "support/TempDirectory.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string enter = "\r";
const std::string esc = "\x1b";

// Special keys come as two characters, a zero and the scan code, such as 59 for F1 and 61 for F3.
// The zero is built by count, since a string made from a literal holding just a zero would be
// empty.
std::string extended(int scanCode) {
    std::string key(1, '\0');
    key += static_cast<char>(scanCode);
    return key;
}

std::string record(std::string spec, std::string output, char flag, std::string tail = "") {
    spec.resize(12, ' ');
    output.resize(12, ' ');
    tail.resize(39, '\0');
    return spec + output + flag + tail;
}

using HostFiles::readBytes;

class SettingsScreenTest : public ::testing::Test {
  protected:
    TempDirectory scratch;

    TestConsole keyboard;
    Console& screen = keyboard.console();

    // The settings the form holds, which the screen changes and saves.
    SettingsFile::Settings settings;

    // Brings the screen up as the main flow does: the settings loaded, the form drawn, the
    // first field left with F3. The given keys are then queued for the screen.
    void openOver(const std::string& content, const std::vector<std::string>& keys) {
        // The stream is a temporary that closes at the end of this statement, so the load after it
        // finds the content on disk.
        std::ofstream("orv.cfg", std::ios::binary | std::ios::trunc) << content;
        settings = SettingsFile::LoadSettings();
        MainScreen::drawMainForm(screen, settings);
        // F3 has to be queued before the editor runs, or the editor would find no key; the keys
        // for the settings screen wait until it is done.
        keyboard.press(Key::f3);
        FieldEditor::edit(screen, {3, 28, 20}, settings.colourMode());
        for (const std::string& key : keys) {
            keyboard.pressScript(key);
        }
    }

    // Runs the screen; true when it returned, false when it was still waiting for a key.
    bool runScreen() {
        try {
            // An Esc returns just as a save does, so true says nothing about whether the file was
            // written.
            SettingsScreen::run(screen, settings);
            return true;
        } catch (const TestConsole::ScriptEnded&) {
            return false;
        }
    }
};

TEST_F(SettingsScreenTest, BoxInColourModeOverTheMonochromeFormOfAnEmptyFile) {
    // With no keys the screen stops in the flag loop. The zero flag of the empty file gives a
    // monochrome form, but the box opens in colour, the same default that a plain Enter then saves
    // as Y in the cases below.
    openOver("", {});
    EXPECT_FALSE(runScreen());
    EXPECT_TRUE(ScreenPicture::matches(screen, "settings_box_colour"));
}

TEST_F(SettingsScreenTest, BoxInMonochromeModeShowsTheStoredValues) {
    openOver(record("*.bat", "REPORT.TXT", 'N'), {});
    EXPECT_FALSE(runScreen());
    EXPECT_TRUE(ScreenPicture::matches(screen, "settings_box_monochrome"));
}

TEST_F(SettingsScreenTest, SavedBytesForEveryEnding) {
    std::string tail;
    for (int i = 0; i < 39; ++i) {
        // From 1 in steps of 7, wrapping at 256: 1, 8, 15 and so on to 253, then 4 and 11. No
        // value is zero or comes twice, so a byte lost, moved or cleared by a save shows up.
        tail += static_cast<char>(i * 7 + 1);
    }
    const std::string stored = record("*.BAT", "REPORT.TXT", 'Y', tail);
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> keys;
        std::string after;
    };
    // Enter on an untouched field keeps its value, while a single blank replaces it with twelve.
    // F1 is ignored in the flag loop but confirms a field. Esc drops the changes, even a flag and
    // a default already confirmed, so the file keeps its old bytes and an empty one stays empty.
    const std::vector<Case> cases = {
        {"empty file confirmed with Enter", "", {enter, enter, enter}, record("", "", 'Y')},
        {"defaults are kept as typed",
         "",
         {"n", enter, "src\\*.c", enter, "Prn:", enter},
         record("src\\*.c", "Prn:", 'N')},
        {"Enter keeps the stored defaults", stored, {enter, enter, enter}, stored},
        {"tail survives a change",
         stored,
         {"N", enter, "*.txt", enter, "out.lst", enter},
         record("*.txt", "out.lst", 'N', tail)},
        {"a single blank clears a default",
         stored,
         {enter, " ", enter, enter},
         record("", "REPORT.TXT", 'Y', tail)},
        {"F1 in either field confirms",
         stored,
         {enter, "a", extended(59), "b", extended(59)},
         record("a", "b", 'Y', tail)},
        {"F3 and a cursor key confirm too",
         stored,
         {enter, extended(61), "x", extended(80)},
         record("*.BAT", "x", 'Y', tail)},
        {"other keys in the flag loop are ignored",
         stored,
         {"q", extended(59), "1", "\b", enter, enter, enter},
         stored},
        {"the flag may change many times",
         stored,
         {"nYyNn", enter, enter, enter},
         record("*.BAT", "REPORT.TXT", 'N', tail)},
        {"Esc in the flag loop of an empty file", "", {"n", esc}, ""},
        {"Esc in the flag loop", stored, {"N", esc}, stored},
        {"Esc in the first field", stored, {"N", enter, "abc", esc}, stored},
        {"Esc in the first field of an empty file", "", {enter, esc}, ""},
        {"Esc in the second field", stored, {"N", enter, "*.new", enter, "x", esc}, stored},
        {"Esc in the second field of an empty file", "", {enter, enter, esc}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.reset();
        keyboard.clearScript();
        openOver(c.before, c.keys);
        EXPECT_TRUE(runScreen());
        // No key may be left over: the screen has to end on the last key of the case and not
        // before.
        EXPECT_EQ(keyboard.keysLeft(), 0);
        EXPECT_EQ(keyboard.beepCount(), 0);
        EXPECT_EQ(readBytes("orv.cfg"), c.after);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"orv.cfg"});
    }
}

TEST_F(SettingsScreenTest, SaveClosesTheFileEscLeavesItOpen) {
    openOver(record("*.BAT", "", 'Y'), {enter, enter, enter});
    EXPECT_TRUE(runScreen());
    EXPECT_FALSE(settings.isFileOpen());
    // The second opening replaces the settings with a fresh load, so the open file seen afterwards
    // comes from this load and not from the save above.
    openOver(record("*.BAT", "", 'Y'), {enter, esc});
    EXPECT_TRUE(runScreen());
    EXPECT_TRUE(settings.isFileOpen());
}

TEST_F(SettingsScreenTest, FlagIsEchoedAtOnceButTheModeChangesOnlyAfterEnter) {
    openOver(record("*.BAT", "", 'Y'), {"N"});
    EXPECT_FALSE(runScreen());
    // The echo role sets the foreground to 15 and leaves the background, so the 3 of the panel
    // shows through.
    EXPECT_EQ(screen.cellAt(7, 44), (Console::Cell{'N', 15, 3}));
    // Still the colour form with its title around the box.
    EXPECT_EQ(screen.cellAt(1, 23), (Console::Cell{'S', 0, 7}));
    EXPECT_EQ(screen.cellAt(7, 23), (Console::Cell{'C', 0, 3}));
    EXPECT_EQ(screen.cellAt(20, 40), (Console::Cell{' ', 3, 1}));
}

TEST_F(SettingsScreenTest, ChangeToMonochromeRedrawsFrameAndBoxWithoutTitle) {
    openOver(record("*.BAT", "LPT1:", 'Y'), {"N", enter});
    EXPECT_FALSE(runScreen());
    EXPECT_TRUE(ScreenPicture::matches(screen, "settings_switched_to_monochrome"));
}

TEST_F(SettingsScreenTest, ChangeToColourRedrawsInColour) {
    openOver(record("*.BAT", "LPT1:", 'N'), {"y", enter});
    EXPECT_FALSE(runScreen());
    EXPECT_TRUE(ScreenPicture::matches(screen, "settings_switched_to_colour"));
}

TEST_F(SettingsScreenTest, FlagBackWhereItBeganRedrawsNothing) {
    // What counts is the flag at Enter against the one at the start, not how often it changed
    // between.
    openOver(record("*.BAT", "LPT1:", 'Y'), {"N", "Y", enter});
    EXPECT_FALSE(runScreen());
    // The title and the bar F3 left in the first main-form field are still there.
    EXPECT_EQ(ScreenPicture::rowText(screen, 1, 22, 39), " Scrivora  V 1.1a ");
    EXPECT_EQ(screen.cellAt(3, 28), (Console::Cell{0xDB, 15, 0}));
    // The flag is back in the panel's colours, 0 on 3; a flag still in echo colours would have 15
    // on 3.
    EXPECT_EQ(screen.cellAt(7, 44), (Console::Cell{'Y', 0, 3}));
    EXPECT_EQ(ScreenPicture::rowText(screen, 23, 5, 61),
              "Enter or change the default file path & wilcard structure");
}

TEST_F(SettingsScreenTest, MonochromeEchoColourStaysUntilTheFieldEditorSetsItsOwn) {
    openOver(record("*.BAT", "LPT1:", 'N'), {"n", enter});
    EXPECT_FALSE(runScreen());
    EXPECT_EQ(screen.cellAt(7, 44), (Console::Cell{'N', 15, 0}));
    // In monochrome the panel role changes no colours, so the 15 of the echo is still in force
    // when the message is written.
    EXPECT_EQ(screen.cellAt(23, 5), (Console::Cell{'E', 15, 0}));
    EXPECT_EQ(screen.cellAt(7, 23), (Console::Cell{'C', 7, 0}));
    // The field is waiting: its bar is drawn, the entry colour in force.
    EXPECT_EQ(screen.cellAt(8, 44), (Console::Cell{0xDB, 15, 0}));
}

TEST_F(SettingsScreenTest, ConfirmedDefaultsAreShownAsStored) {
    openOver(record("*.BAT", "LPT1:", 'Y'), {enter, "c:\\w\\*.h", enter});
    EXPECT_FALSE(runScreen());
    // Columns 23 to 43 hold the label and its blank, 44 to 55 the stored 12 characters: the 8
    // typed and 4 blanks.
    EXPECT_EQ(ScreenPicture::rowText(screen, 8, 23, 55), "Default Path & Files c:\\w\\*.h    ");
    EXPECT_EQ(screen.cellAt(8, 44), (Console::Cell{'c', 0, 3}));
    // 54 characters and 22 blanks fill columns 5 to 80. The message before had 57, so its last
    // three must have been cleared.
    EXPECT_EQ(ScreenPicture::rowText(screen, 23, 5, 80),
              "Enter or change the default output file name or device" + std::string(22, ' '));
}

} // namespace
