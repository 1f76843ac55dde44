// Replacement runs of the real binary over many files, which its workers read and rewrite
// ahead of each file's turn: the files and backups it leaves are those sed leaves (sed as the
// oracle), and Esc in the middle leaves every file before its turn rewritten, none after it,
// and no temporary.
#include "support/HostFiles.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string nameOf(int k) {
    std::string digits = std::to_string(k);
    return "f" + std::string(3 - digits.size(), '0') + digits + ".bas";
}

// A file of lines, CR LF or LF, with "count" on some of them (none for every seventh file),
// some files past the 64 KB the new text is written in at once.
std::string textOf(int k) {
    std::string text;
    const int lines = k % 13 == 0 ? 4000 : 20 + k % 40;
    for (int line = 1; line <= lines; ++line) {
        const bool hit = k % 7 != 3 && (line * 31 + k) % 17 == 0;
        text += std::to_string(line * 10) + (hit ? " PRINT count, count" : " PRINT total");
        text += k % 2 == 0 ? "\r\n" : "\n";
    }
    return text;
}

void answerForm(Tmux::Session& session, const std::string& backups) {
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    const auto answer = [&](std::string_view text, std::string_view next) {
        session.typeText(text);
        session.sendKeys({"Enter"});
        if (!next.empty()) {
            session.waitForText(next, 23);
        }
    };
    answer("*.bas", "Enter search string or Esc to restart");
    answer("count", "Enter Y or N as required, or press Esc to Restart");
    answer("y", "Enter Replacement String (Preceed File Text File Name With #T#");
    answer("count2", "Enter Output Device/File Name or Esc to Restart (Default=PRN:)");
    answer("report.txt", "Enter Y or N as required, or press Esc to Restart");
    session.typeText(backups);
}

TEST(ReplaceAheadEndToEnd, ManyFilesAndTheirBackupsAreWhatSedLeaves) {
    constexpr int fileCount = 400;
    Tmux::Session session;
    const fs::path oracle = session.directory().parent_path() / "sed-oracle";
    fs::create_directories(oracle);
    std::vector<std::string> changed;
    for (int k = 0; k < fileCount; ++k) {
        session.writeFile(nameOf(k), textOf(k));
        HostFiles::writeBytes(oracle / nameOf(k), textOf(k));
        if (textOf(k).find("count") != std::string::npos) {
            changed.push_back(nameOf(k));
        }
    }
    std::string command = "cd '" + oracle.string() + "' && sed -i.BAK 's/count/count2/g'";
    for (int k = 0; k < fileCount; ++k) {
        command += " " + nameOf(k);
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
    session.start();
    answerForm(session, "y");
    session.sendKeys({"Enter"});
    EXPECT_EQ(session.waitForExit(), 0);
    ASSERT_GT(changed.size(), 300u);
    for (int k = 0; k < fileCount; ++k) {
        const std::string name = nameOf(k);
        EXPECT_TRUE(session.readFile(name) == HostFiles::readBytes(oracle / name)) << name;
    }
    // A backup for every file that changed, holding its text from before; none for the rest.
    const std::set<std::string> withBackup(changed.begin(), changed.end());
    for (int k = 0; k < fileCount; ++k) {
        const std::string name = nameOf(k);
        if (withBackup.count(name) != 0) {
            EXPECT_TRUE(session.readFile(name + ".BAK") ==
                        HostFiles::readBytes(oracle / (name + ".BAK")))
                << name;
        } else {
            EXPECT_FALSE(session.fileExists(name + ".BAK")) << name;
        }
    }
    // The files, their backups, the report (and the settings): nothing else.
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        const std::string name = entry.path().filename().string();
        const bool backup = name.size() > 4 && withBackup.count(name.substr(0, name.size() - 4));
        EXPECT_TRUE(name.size() == 8 || backup || name == "report.txt" || name == "orv.cfg")
            << "left: " << name;
    }
    EXPECT_TRUE(session.terminalRestored());
}

TEST(ReplaceAheadEndToEnd, EscLeavesTheFilesBeforeItsTurnRewrittenAndNoneAfter) {
    // Esc comes at the status line of the 101st file: many more follow, so that the run
    // cannot have ended before it.
    constexpr int fileCount = 2000;
    const auto longName = [](int k) {
        std::string digits = std::to_string(k);
        return "g" + std::string(4 - digits.size(), '0') + digits + ".bas";
    };
    Tmux::Session session;
    // Every file changes, and each is large enough that the run outlasts the wait for its
    // status line.
    std::string text;
    for (int line = 1; line <= 1000; ++line) {
        text += std::to_string(line) + " PRINT count\r\n";
    }
    for (int k = 0; k < fileCount; ++k) {
        session.writeFile(longName(k), text);
    }
    session.start();
    answerForm(session, "n");
    session.sendKeys({"Enter"});
    session.waitForText("Processing g01", 23);
    session.sendKeys({"Escape"});
    session.waitForExit();
    int rewritten = 0;
    bool oldSeen = false;
    for (int k = 0; k < fileCount; ++k) {
        const std::string now = session.readFile(longName(k));
        const bool isNew = now.find("count2") != std::string::npos;
        EXPECT_TRUE(now == text || isNew) << longName(k) << " is neither old nor new";
        // The files rewritten come first in listing order: none after one left old.
        EXPECT_FALSE(isNew && oldSeen) << longName(k) << " rewritten after the Esc's turn";
        oldSeen = oldSeen || !isNew;
        rewritten += isNew ? 1 : 0;
    }
    EXPECT_GE(rewritten, 100) << "the Esc came before the status line showed g01..";
    EXPECT_LT(rewritten, fileCount) << "the run ended before the Esc";
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.size() == 9 || name == "report.txt" || name == "orv.cfg")
            << "left: " << name;
    }
    EXPECT_TRUE(session.terminalRestored());
}

} // namespace
