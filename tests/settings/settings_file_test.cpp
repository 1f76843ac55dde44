// The settings file on disk: what a load reads from files of every shape, what a save
// writes, and that nothing but a save ever writes.
#include "files/Files.h"
#include "host/RunError.h"
#include "settings/SettingsFile.h"
#include "support/ConfigHome.h"
#include "support/HostFaults.h"
#include "support/HostFiles.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using HostFiles::readBytes;

using HostFiles::writeBytes;

// The 64 bytes of a record: the three fields and a tail.
std::string record(std::string spec, std::string output, char flag, std::string tail) {
    // The parts are cut or padded to their widths, 12, 12, 1 and 39, so the flag is at offset 24
    // and the tail starts at 25.
    spec.resize(12, ' ');
    output.resize(12, ' ');
    tail.resize(39, '\0');
    return spec + output + flag + tail;
}

// Each test works in a directory of its own, the current directory while it runs.
class SettingsFileTest : public ::testing::Test {
  protected:
    TempDirectory scratch;
    // Made from scratch's path, so it has to be declared after it. The directory lies beside the
    // working one and not in it, which keeps what is saved there out of directoryNames.
    ConfigHome home{scratch.path() + "-home"};

    // The value the form would hold.
    SettingsFile::Settings settings;

    // Runs before the members are destroyed. A test that stops early may leave orv.cfg immutable,
    // and such a file cannot be deleted until the attribute is off. The result is ignored because
    // the file may be missing or not immutable at all.
    void TearDown() override {
        (void)!std::system(("chattr -i '" + scratch.pathOf("orv.cfg") + "' 2>/dev/null").c_str());
    }

    std::vector<std::string> directoryNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SettingsFileTest, WithoutAFileNothingIsCreatedAndTheBufferIsZero) {
    settings = SettingsFile::LoadSettings();
    EXPECT_FALSE(settings.isFileOpen());
    EXPECT_EQ(settings.fileLength(), 0);
    // No file means no path here, and a save of such settings goes to the configuration directory.
    EXPECT_EQ(settings.fileRead(), "");
    EXPECT_EQ(directoryNames(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home.home() + "/.config"));
    // Zero bytes, not blanks: a record that was never read differs from one whose fields were
    // saved blank, which holds twelve blanks.
    EXPECT_EQ(settings.DefaultSpec(), std::string(12, '\0'));
    EXPECT_EQ(settings.DefaultOutput(), std::string(12, '\0'));
    EXPECT_EQ(settings.ColourFlag(), '\0');
    EXPECT_FALSE(settings.colourMode());
    // Empty although the field holds twelve zero bytes. Zero bytes are kept once the file has
    // something in it, as the short file in the next test shows.
    EXPECT_EQ(settings.DefaultSpecCompact(), "");
    for (unsigned char byte : settings.buffer()) {
        EXPECT_EQ(byte, 0);
    }
}

TEST_F(SettingsFileTest, FilesOfEveryShapeAreReadAsFarAsTheyGo) {
    std::string garbage;
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 64; ++i) {
        garbage += static_cast<char>(random() & 0xFF);
    }
    garbage[24] = 'Y';
    // Twelve chosen bytes with blanks at offsets 5 and 8. The compact form must drop those two and
    // keep the other ten, the zero byte and those above 0x7F included.
    const std::string spec = {'\x01', '*', '.', '\xFF', '\0', ' ', 'a', 'b', ' ', '\x80', 'z', 'z'};
    garbage.replace(0, 12, spec);
    struct Case {
        const char* name;
        std::string content;
        std::string spec, output;
        char flag;
        bool colour;
        std::string compact;
    };
    // A file shorter than 64 bytes fills the buffer as far as it goes and leaves zeros: the 6
    // bytes of the short case are followed by 6 zeros, in compact form A.BX and the same 6 zeros.
    // Bytes past the record do not touch the fields. A lower-case y is returned as it stands but
    // does not switch colour on.
    const std::vector<Case> cases = {
        {"saved", record("*.BAT", "REPORT.TXT", 'Y', "tail"), "*.BAT       ", "REPORT.TXT  ", 'Y',
         true, "*.BAT"},
        {"blank inside the pattern", record("SRC\\ *.BAS", "PRN:", 'N', ""), "SRC\\ *.BAS  ",
         "PRN:        ", 'N', false, "SRC\\*.BAS"},
        {"hand-edited lower-case flag", record("*.C", "", 'y', ""), "*.C         ",
         std::string(12, ' '), 'y', false, "*.C"},
        {"blanks only", record("", "", 'Y', ""), std::string(12, ' '), std::string(12, ' '), 'Y',
         true, ""},
        {"shorter than a record", std::string("A.B  X", 6),
         std::string("A.B  X") + std::string(6, '\0'), std::string(12, '\0'), '\0', false,
         std::string("A.BX") + std::string(6, '\0')},
        {"longer than a record", record("*.TXT", "OUT", 'Y', "") + std::string(100, 'Z'),
         "*.TXT       ", "OUT         ", 'Y', true, "*.TXT"},
        {"binary garbage", garbage, garbage.substr(0, 12), garbage.substr(12, 12), 'Y', true,
         std::string({'\x01', '*', '.', '\xFF', '\0', 'a', 'b', '\x80', 'z', 'z'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("orv.cfg", c.content);
        settings = SettingsFile::LoadSettings();
        EXPECT_EQ(settings.fileLength(), static_cast<long long>(c.content.size()));
        EXPECT_EQ(settings.DefaultSpec(), c.spec);
        EXPECT_EQ(settings.DefaultOutput(), c.output);
        EXPECT_EQ(settings.ColourFlag(), c.flag);
        EXPECT_EQ(settings.colourMode(), c.colour);
        EXPECT_EQ(settings.DefaultSpecCompact(), c.compact);
        // A load never writes the file.
        EXPECT_EQ(readBytes("orv.cfg"), c.content);
    }
}

// The settings file is one the program writes, so it is found only by its exact name.
TEST_F(SettingsFileTest, AnUpperCaseNameIsNoSettingsFile) {
    writeBytes("ORV.CFG", record("*.BAS", "", 'Y', ""));
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.fileLength(), 0);
    // One changed field is enough to tell the new file from the old: the save must go to the
    // configuration directory and leave ORV.CFG as it was.
    settings.assignDefaultOutput("NUL");
    SettingsFile::SaveSettings(settings);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"ORV.CFG"});
    EXPECT_EQ(readBytes("ORV.CFG"), record("*.BAS", "", 'Y', ""));
    EXPECT_EQ(readBytes(home.settingsFile()).substr(12, 12), "NUL         ");
}

// Here first, then the configuration directory; a save goes back where the settings came
// from, and without any file into the configuration directory, made with its directories
// (readable by the owner alone); a dangling link is never written through.
TEST_F(SettingsFileTest, SettingsComeFromHereOrTheConfigurationDirectoryAndGoBackThere) {
    const std::string user = home.settingsFile();
    const std::string userRecord = record("*.USR", "USER.LST", 'Y', "");
    settings = SettingsFile::LoadSettings();
    settings.assignDefaultSpec("*.USR");
    settings.assignDefaultOutput("USER.LST");
    settings.assignColourFlag("Y");
    SettingsFile::SaveSettings(settings);
    EXPECT_EQ(readBytes(user), userRecord);
    EXPECT_EQ(fs::status(fs::path(user).parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{});

    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.fileRead(), user);
    EXPECT_EQ(settings.DefaultSpecCompact(), "*.USR");

    // With a file in both places the one here wins, and the save must change it alone; the record
    // under user is compared again afterwards.
    writeBytes("orv.cfg", record("*.HERE", "", 'N', "here"));
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.fileRead(), "orv.cfg");
    EXPECT_EQ(settings.DefaultSpecCompact(), "*.HERE");
    settings.assignDefaultOutput("HERE.LST");
    SettingsFile::SaveSettings(settings);
    EXPECT_EQ(readBytes("orv.cfg"), record("*.HERE", "HERE.LST", 'N', "here"));
    EXPECT_EQ(readBytes(user), userRecord);

    // XDG_CONFIG_HOME, when it is an absolute path, names the configuration directory.
    fs::remove("orv.cfg");
    {
        // Lives for this block, and the checks after it count on user being the place to save
        // again. Its second path is absolute, so the save ends up under conf.
        const ConfigHome other(scratch.path() + "-other", scratch.path() + "-other/conf");
        settings = SettingsFile::LoadSettings();
        EXPECT_EQ(settings.fileLength(), 0);
        SettingsFile::SaveSettings(settings);
        EXPECT_EQ(readBytes(scratch.path() + "-other/conf/scrivora/orv.cfg").size(), 64u);
    }
    {
        const ConfigHome relative(scratch.path() + "-relative", "conf");
        fs::create_directories("conf/scrivora");
        // A full record is put where the relative path would lead, so taking that path would give
        // a length of 64 and not 0.
        writeBytes("conf/scrivora/orv.cfg", userRecord);
        settings = SettingsFile::LoadSettings();
        EXPECT_EQ(settings.fileLength(), 0) << "a relative XDG_CONFIG_HOME was taken";
        fs::remove_all("conf");
    }

    // Dangling links: here one counts as no file; in the configuration directory a save
    // refuses it and creates nothing.
    fs::remove(user);
    fs::create_symlink(scratch.path() + "/elsewhere.cfg", user);
    fs::create_symlink("gone.cfg", "orv.cfg");
    // The link here leads nowhere, so the load moves on to the configuration directory, where the
    // link is dangling too; the result is as if there were no file.
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.fileLength(), 0);
    try {
        SettingsFile::SaveSettings(settings);
        FAIL() << "the save went through a dangling link";
    } catch (const RunError::Failure& failure) {
        // The path in the message is the one in the configuration directory: the link here was
        // passed over as no file, and the save then stopped at the second link.
        EXPECT_EQ(RunError::message(failure), "Path/File access error: " + user);
    }
    EXPECT_FALSE(fs::exists(scratch.path() + "/elsewhere.cfg"));
    EXPECT_FALSE(fs::exists("gone.cfg"));
    EXPECT_TRUE(fs::is_symlink("orv.cfg"));
}

// Each load is a record of its own: nothing of the one before carries over to an empty file.
TEST_F(SettingsFileTest, ALoadOfAnEmptyFileKeepsNothingOfTheRecordBefore) {
    writeBytes("orv.cfg", record("*.BAT", "", 'Y', ""));
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.DefaultSpecCompact(), "*.BAT");
    writeBytes("orv.cfg", "");
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.fileLength(), 0);
    EXPECT_FALSE(settings.colourMode());
    EXPECT_EQ(settings.DefaultSpec(), std::string(12, '\0'));
    EXPECT_EQ(settings.DefaultSpecCompact(), "");
}

TEST_F(SettingsFileTest, AssignmentIsLeftAlignedBlankPaddedAndCut) {
    struct Case {
        std::string value;
        std::string stored;
    };
    // A blank and an empty value are stored alike, as twelve blanks. A value of 14 characters
    // loses its last two: ABCDEFGHIJKLMN becomes ABCDEFGHIJKL.
    const std::vector<Case> cases = {
        {"*.bat", "*.bat       "},        {"", std::string(12, ' ')},
        {" ", std::string(12, ' ')},      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"},
        {"EXACTLY12CHR", "EXACTLY12CHR"},
    };
    settings = SettingsFile::LoadSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        settings.assignDefaultSpec(c.value);
        settings.assignDefaultOutput(c.value);
        EXPECT_EQ(settings.DefaultSpec(), c.stored);
        EXPECT_EQ(settings.DefaultOutput(), c.stored);
    }
    // Only the first character is stored; an empty value stores a blank, not a zero byte.
    settings.assignColourFlag("YES");
    EXPECT_EQ(settings.ColourFlag(), 'Y');
    EXPECT_TRUE(settings.colourMode());
    settings.assignColourFlag("");
    EXPECT_EQ(settings.ColourFlag(), ' ');
    // The fields stay within their bytes: the tail is still zero.
    for (std::size_t i = 25; i < 64; ++i) {
        EXPECT_EQ(settings.buffer()[i], 0) << i;
    }
}

TEST_F(SettingsFileTest, SaveWritesTheWholeRecordAndKeepsTheTail) {
    std::string tail;
    for (int i = 0; i < 39; ++i) {
        // The tail runs from 0xC0 to 0xE6, so none of it is zero and a tail cleared by a save
        // would show.
        tail += static_cast<char>(0xC0 + i);
    }
    writeBytes("orv.cfg", record("OLD", "OLDOUT", 'N', tail));
    fs::permissions("orv.cfg",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Each turn loads what the turn before saved, so the tail has to survive three full round
    // trips. The flag goes Y, N, Y as save counts up.
    for (int save = 0; save < 3; ++save) {
        settings = SettingsFile::LoadSettings();
        settings.assignDefaultSpec("*.S" + std::to_string(save));
        settings.assignDefaultOutput("PRN:");
        settings.assignColourFlag(save % 2 ? "N" : "Y");
        SettingsFile::SaveSettings(settings);
        EXPECT_FALSE(settings.isFileOpen());
        EXPECT_EQ(readBytes("orv.cfg"),
                  record("*.S" + std::to_string(save), "PRN:", save % 2 ? 'N' : 'Y', tail));
    }
    // Group read without read access for others sets this mode apart from the usual defaults, so a
    // save that put a new file in place without copying the mode would be noticed.
    EXPECT_EQ(fs::status("orv.cfg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"orv.cfg"});
}

TEST_F(SettingsFileTest, SaveOfAnEmptyFileWritesSixtyFourBytes) {
    writeBytes("orv.cfg", "");
    settings = SettingsFile::LoadSettings();
    settings.assignColourFlag("Y");
    settings.assignDefaultSpec("");
    settings.assignDefaultOutput("");
    SettingsFile::SaveSettings(settings);
    // The 24 blanks come from assigning empty values, the 39 zeros from the buffer, as an empty
    // file filled none of it.
    EXPECT_EQ(readBytes("orv.cfg"), std::string(24, ' ') + "Y" + std::string(39, '\0'));
}

TEST_F(SettingsFileTest, SaveThroughASymbolicLinkReplacesTheLinkedFile) {
    fs::create_directory("real");
    writeBytes("real/settings.bin", record("A", "B", 'N', ""));
    fs::create_symlink("real/settings.bin", "orv.cfg");
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.DefaultSpecCompact(), "A");
    settings.assignDefaultSpec("C");
    SettingsFile::SaveSettings(settings);
    // Replacing orv.cfg itself would turn the link into a plain file, so the save has to follow it
    // and change the linked one.
    EXPECT_TRUE(fs::is_symlink("orv.cfg"));
    EXPECT_EQ(readBytes("real/settings.bin"), record("C", "B", 'N', ""));
}

TEST_F(SettingsFileTest, DirectoryNamedLikeTheFileEndsWithOneLine) {
    fs::create_directory("orv.cfg");
    try {
        settings = SettingsFile::LoadSettings();
        FAIL() << "a directory was loaded as the settings file";
    } catch (const RunError::Failure& failure) {
        // The wording is left open; what counts is that the message names the file and fits on one
        // line.
        EXPECT_NE(RunError::message(failure).find("orv.cfg"), std::string::npos)
            << RunError::message(failure);
        EXPECT_EQ(RunError::message(failure).find('\n'), std::string::npos)
            << RunError::message(failure);
    }
    EXPECT_TRUE(fs::is_directory("orv.cfg"));
}

TEST_F(SettingsFileTest, ReadOnlyFileLoadsButAFailedSaveLeavesItIntact) {
    const std::string original = record("*.BAT", "LPT1:", 'Y', "keep");
    writeBytes("orv.cfg", original);
    // Tests may run as root, where permission bits do not stop a write: the file is made
    // immutable instead.
    SKIP_UNLESS(std::system("chattr +i orv.cfg 2>/dev/null") == 0,
                "chattr +i is not available here, so no file can be made unwritable");
    settings = SettingsFile::LoadSettings();
    EXPECT_EQ(settings.DefaultSpecCompact(), "*.BAT");
    settings.assignDefaultSpec("*.NEW");
    try {
        SettingsFile::SaveSettings(settings);
        ADD_FAILURE() << "the save into an unwritable file succeeded";
    } catch (const RunError::Failure& failure) {
        EXPECT_EQ(RunError::message(failure), "Permission denied: orv.cfg");
    }
    EXPECT_EQ(std::system("chattr -i orv.cfg"), 0);
    EXPECT_EQ(readBytes("orv.cfg"), original);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"orv.cfg"});
}

TEST_F(SettingsFileTest, SaveOnAFullDiskLeavesTheOldRecordAndNoTemporaryFile) {
    const std::string original = record("*.OLD", "OLD.LST", 'N', "old tail");
    // Bytes that may still be written before the fault sets in. A record takes 64, so even 63 is
    // one too few and each of the four saves must fail.
    for (long long allowance : {0LL, 1LL, 30LL, 63LL}) {
        SCOPED_TRACE(allowance);
        writeBytes("orv.cfg", original);
        settings = SettingsFile::LoadSettings();
        settings.assignDefaultSpec("*.NEW");
        settings.assignColourFlag("Y");
        // Held in an optional so that the fault can be ended at a chosen point, after the save and
        // before the checks and the next turn's write.
        std::optional<HostFaults::FailWritesAfter> fault(std::in_place, allowance);
        try {
            SettingsFile::SaveSettings(settings);
            ADD_FAILURE() << "the save on a full disk succeeded";
        } catch (const RunError::Failure& failure) {
            EXPECT_EQ(RunError::message(failure), "Disk full: orv.cfg");
        }
        fault.reset();
        EXPECT_EQ(readBytes("orv.cfg"), original);
        EXPECT_EQ(directoryNames(), std::vector<std::string>{"orv.cfg"});
    }
}

TEST_F(SettingsFileTest, SaveKeepsWhatALongerFileHoldsAfterTheRecord) {
    std::string after;
    for (int i = 0; i < 200; ++i) {
        // The values 0 to 199 take in a zero byte and both line-end characters, so a save that
        // stopped at one of them would lose the rest.
        after += static_cast<char>(i);
    }
    writeBytes("orv.cfg", record("*.OLD", "", 'N', "tail") + after);
    settings = SettingsFile::LoadSettings();
    settings.assignDefaultSpec("*.NEW");
    SettingsFile::SaveSettings(settings);
    // 64 bytes of record and 200 after it: the save changes the first part and the file stays at
    // 264.
    EXPECT_EQ(readBytes("orv.cfg"), record("*.NEW", "", 'N', "tail") + after);
}

} // namespace
