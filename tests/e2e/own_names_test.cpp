// Links at the program's own names, met as root in a tree someone else made, in a real
// terminal: a symbolic link at a backup's name or at the report's name ends the run before
// anything is written ("File exists", naming it), and a link at the configuration directory's
// orv.cfg is only read; in no case does a run write or make a file outside its directory.
#include "support/HostFiles.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every name under a directory with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& directory) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        contents[entry.path().string()] = fs::is_symlink(entry.symlink_status())
                                              ? "-> " + fs::read_symlink(entry.path()).string()
                                              : HostFiles::readBytes(entry.path());
    }
    return contents;
}

std::string screenOf(const Tmux::Session& session) {
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    return screen;
}

// Answers the form (no backup question for a search only) and waits for the program's end.
int answeredRun(Tmux::Session& session, const std::string& replacement,
                const std::string& backups) {
    session.start();
    const std::string answers[] = {"*.c", "foo", "y", replacement, "report.txt", backups};
    for (std::size_t k = 0; k < (replacement.empty() ? 5u : 6u); ++k) {
        session.waitForText(k == 0 ? "Enter File Name" : "Enter", 23);
        session.typeText(answers[k]);
        session.sendKeys({"Enter"});
    }
    return session.waitForExit();
}

struct Case {
    const char* name;
    const char* linkName; // in the run's directory, or "CONFIG" for the configuration file
    bool dangling;        // the link's target does not exist
    const char* replacement;
    const char* errorLine; // empty: the run finishes
    const char* backups = "y";
};

TEST(OwnNamesAsRoot, LinksAtOwnNamesNeverMakeARunWriteOutsideItsDirectory) {
    SKIP_UNLESS(::geteuid() == 0, "not root: the links must be met as root");
    const Case cases[] = {
        {"backup linked to a file", "main.c.BAK", false, "bar",
         "scrivora: File exists: main.c.BAK"},
        {"backup linked to nothing", "main.c.BAK", true, "bar",
         "scrivora: File exists: main.c.BAK"},
        {"report linked to a file", "report.txt", false, "bar",
         "scrivora: File exists: report.txt"},
        {"report linked to nothing", "report.txt", true, "bar",
         "scrivora: File exists: report.txt"},
        {"report linked to a file, a search only", "report.txt", false, "",
         "scrivora: File exists: report.txt"},
        {"report linked to nothing, a search only", "report.txt", true, "",
         "scrivora: File exists: report.txt"},
        {"settings linked to a file", "CONFIG", false, "bar", ""},
        {"settings linked to nothing", "CONFIG", true, "bar", ""},
        // main.c has a second name below: written in place, its old text kept beside it.
        {"kept copy linked to a file", ".main.c.scrivora-kept", false, "bar",
         ".main.c.scrivora-kept", "n"},
        {"kept copy linked to nothing", ".main.c.scrivora-kept", true, "bar",
         ".main.c.scrivora-kept", "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tmux::Session session;
        char made[] = "/tmp/scrivora-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(made), nullptr);
        const fs::path outside = made;
        std::ofstream(outside / "victim") << "not the program's\n";
        const fs::path target = outside / (c.dangling ? "made" : "victim");
        session.writeFile("main.c", "int foo;\n");
        if (std::string(c.backups) == "n") {
            fs::create_hard_link(session.directory() / "main.c", session.directory() / "same.c");
        }
        fs::path link = session.directory() / c.linkName;
        if (std::string(c.linkName) == "CONFIG") {
            fs::create_directories(session.homeDirectory() / ".config" / "scrivora");
            link = session.homeDirectory() / ".config" / "scrivora" / "orv.cfg";
        }
        fs::create_symlink(target, link);
        const auto before = contentsOf(outside);

        const int status = answeredRun(session, c.replacement, c.backups);
        if (*c.errorLine != '\0') {
            EXPECT_EQ(status, 1);
            EXPECT_NE(screenOf(session).find(c.errorLine), std::string::npos) << screenOf(session);
            EXPECT_EQ(session.readFile("main.c"), "int foo;\n");
        } else {
            EXPECT_EQ(status, 0) << screenOf(session);
            EXPECT_EQ(session.readFile("main.c"), "int bar;\n");
        }
        EXPECT_EQ(contentsOf(outside), before) << "the run wrote outside its directory";
        EXPECT_FALSE(fs::exists(outside / "made"));
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), target);
        fs::remove_all(outside);
    }
}

// The 64-byte record of the settings file.
std::string settingsRecord(std::string spec, std::string output, char flag) {
    spec.resize(12, ' ');
    output.resize(12, ' ');
    return spec + output + flag + std::string(39, '\0');
}

// A settings save through ./orv.cfg when it is a symbolic link: followed to its target when
// the link is the running user's own (here root's, a dotfiles setup); refused with "Permission
// denied" and nothing written anywhere when another user made it, wherever it points.
TEST(OwnNamesAsRoot, ASettingsSaveFollowsOnlyALinkOfTheUsersOwn) {
    SKIP_UNLESS(::geteuid() == 0, "not root: a link of another user's cannot be made");
    struct LinkCase {
        const char* name;
        uid_t owner;
        bool saved;
    };
    for (const LinkCase c : {LinkCase{"a link of another user's", 4242, false},
                             LinkCase{"a link of the user's own", 0, true}}) {
        SCOPED_TRACE(c.name);
        Tmux::Session session;
        char made[] = "/tmp/scrivora-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(made), nullptr);
        const fs::path outside = made;
        const std::string stored = settingsRecord("*.BAT", "PRN:", 'Y');
        HostFiles::writeBytes(outside / "victim", stored);
        const fs::path link = session.directory() / "orv.cfg";
        fs::create_symlink(outside / "victim", link);
        ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
        session.start();
        session.waitForText("(Default = *.BAT)", 3);
        session.sendKeys({"F3"});
        session.waitForText("Select Y for Color, or N for Monochrome monitor", 23);
        session.sendKeys({"Enter"});
        session.waitForText("Enter or change the default file path & wilcard structure", 23);
        session.typeText("*.NEW");
        session.sendKeys({"Enter", "Enter"});
        if (c.saved) {
            session.waitForText("(Default = *.NEW)", 3);
            session.sendKeys({"Escape"});
            EXPECT_EQ(session.waitForExit(), 0);
            EXPECT_EQ(HostFiles::readBytes(outside / "victim"),
                      settingsRecord("*.NEW", "PRN:", 'Y'));
        } else {
            EXPECT_EQ(session.waitForExit(), 1);
            EXPECT_NE(screenOf(session).find("scrivora: Permission denied: orv.cfg"),
                      std::string::npos)
                << screenOf(session);
            EXPECT_EQ(HostFiles::readBytes(outside / "victim"), stored);
            EXPECT_EQ(contentsOf(outside).size(), 1u) << "a file was made beside the target";
        }
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), outside / "victim");
        fs::remove_all(outside);
    }
}

} // namespace
