// Replacement runs of the real binary in a real terminal, over a directory of ordinary
// Linux files: lower-case names, a long name, a read-only file and a symbolic link, which a
// replacement passes over. Afterwards every file is compared byte for byte with the expected one.
#include "support/HostFiles.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(SCRIVORA_FIXTURES) / "replace";

// Copies the starting directory in, then adds what git cannot carry: the link and the
// read-only file, which the program refuses to write whoever runs it (root too).
void prepareDirectory(Tmux::Session& session) {
    for (const auto& entry : fs::directory_iterator(fixtures / "before")) {
        session.writeFile(entry.path().filename().string(), HostFiles::readBytes(entry.path()));
    }
    const fs::path directory = session.directory();
    fs::create_symlink("target.txt", directory / "link.bas");
    fs::permissions(directory / "zz_ro.bas",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Types one answer and waits for the next prompt.
void answer(Tmux::Session& session, std::string_view text, std::string_view nextPrompt) {
    if (!text.empty()) {
        session.typeText(text);
    }
    session.sendKeys({"Enter"});
    if (!nextPrompt.empty()) {
        session.waitForText(nextPrompt, 23);
    }
}

// The hit lines of the report: everything after its six header lines.
std::string reportHitLines(const std::string& report) {
    std::size_t at = 0;
    for (int line = 0; line < 6 && at != std::string::npos; ++line) {
        at = report.find('\n', at);
        if (at != std::string::npos) {
            at += 1;
        }
    }
    return at == std::string::npos ? std::string() : report.substr(at);
}

// Every file the run should have left, compared with the expected directory; zz_ro.bas and
// its backup as given. Nothing else may have appeared.
void expectDirectory(const Tmux::Session& session, const fs::path& expected,
                     const std::string& readOnlyText) {
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(expected)) {
        const std::string name = entry.path().filename().string();
        if (name == "report-lines") {
            continue;
        }
        seen.insert(name);
        const std::string wanted =
            name == "zz_ro.bas" ? readOnlyText : HostFiles::readBytes(entry.path());
        EXPECT_EQ(session.readFile(name), wanted) << name;
    }
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        const std::string name = entry.path().filename().string();
        if (name == "link.bas") {
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << "the link stays a link";
            continue;
        }
        if (name != "report.txt" && name != "orv.cfg") {
            EXPECT_TRUE(seen.count(name)) << "unexpected file " << name;
        }
    }
}

TEST(ReplaceEndToEnd, TypedReplacementWithBackups) {
    Tmux::Session session;
    prepareDirectory(session);
    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    answer(session, "*.bas", "Enter search string or Esc to restart");
    answer(session, "count", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "y", "Enter Replacement String (Preceed File Text File Name With #T#");
    answer(session, "count2", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    answer(session, "report.txt", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "", "");
    const int status = session.waitForExit();

    const fs::path expected = fixtures / "typed";
    // A file that may only be read keeps its text, also for root; the run ends naming it.
    EXPECT_EQ(status, 1);
    expectDirectory(session, expected, HostFiles::readBytes(fixtures / "before" / "zz_ro.bas"));
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    EXPECT_NE(screen.find("scrivora: Permission denied: zz_ro.bas (unchanged)\n"),
              std::string::npos)
        << screen;
    const std::string report = session.readFile("report.txt");
    EXPECT_EQ(report.substr(0, 28), "Scrivora\n \nSearch for: count");
    EXPECT_EQ(reportHitLines(report), HostFiles::readBytes(expected / "report-lines"));
    EXPECT_TRUE(session.terminalRestored());
}

TEST(ReplaceEndToEnd, TextFileReplacementWithoutBackups) {
    Tmux::Session session;
    prepareDirectory(session);
    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    answer(session, "*.bas", "Enter search string or Esc to restart");
    answer(session, "rem insert", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "", "Enter Replacement String (Preceed File Text File Name With #T#");
    answer(session, "#t#seg.txt", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    answer(session, "report.txt", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "n", "");
    EXPECT_EQ(session.waitForExit(), 0);

    const fs::path expected = fixtures / "text";
    expectDirectory(session, expected, HostFiles::readBytes(expected / "zz_ro.bas"));
    EXPECT_FALSE(session.fileExists("tstmp.txt"));
    EXPECT_EQ(reportHitLines(session.readFile("report.txt")),
              HostFiles::readBytes(expected / "report-lines"));
    EXPECT_TRUE(session.terminalRestored());
}

// A missing text file is created empty, beeps and the question comes again; the run that
// follows with a typed answer works as usual.
TEST(ReplaceEndToEnd, MissingTextFileAsksAgain) {
    Tmux::Session session;
    prepareDirectory(session);
    session.start();
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    answer(session, "util.bas", "Enter search string or Esc to restart");
    answer(session, "RETURN", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "", "Enter Replacement String (Preceed File Text File Name With #T#");
    session.typeText("#T#nofile.txt");
    session.sendKeys({"Enter"});
    session.waitForBells(1);
    EXPECT_TRUE(session.fileExists("nofile.txt"));
    EXPECT_EQ(session.readFile("nofile.txt"), "");
    answer(session, "STOP", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    answer(session, "nul", "Enter Y or N as required, or press Esc to Restart");
    answer(session, "n", "");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(session.readFile("util.bas"), "10 REM nothing here\r\n20 STOP\r\n");
    EXPECT_EQ(session.bellCount(), 1);
}

} // namespace
