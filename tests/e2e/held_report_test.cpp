// A search with workers writes the report's lines in blocks: what it holds still reaches the
// report when a signal ends the program. The run is ended in its middle; its last screen
// names the file whose turn it was, and every file before that one must be in the report,
// whole lines only.
#include "support/FormAnswers.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string nameOf(int k) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d.bas", k);
    return name;
}

TEST(HeldReportEndToEnd, AnEndingSignalLeavesEveryLineOfTheFilesBeforeTheLastShown) {
    constexpr int fileCount = 20000;
    for (const char* signalName : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signalName);
        Tmux::Session session;
        for (int k = 0; k < fileCount; ++k) {
            session.writeFile(nameOf(k), "10 PRINT K\r\n20 GOSUB 100\r\n30 GOSUB 200\r\n");
        }
        session.start();
        FormAnswers::answerSearch(session, {"*.bas", "GOSUB", "y", "report.txt"});
        session.waitForText("Processing f0");
        session.signalProgram(signalName);
        session.waitForExit();
        // The file whose turn it was, from the last screen.
        const std::regex processing("Processing (f[0-9]{5}\\.bas)");
        std::string shown;
        for (const std::string& line : session.lines()) {
            std::smatch found;
            if (std::regex_search(line, found, processing)) {
                shown = found[1];
            }
        }
        ASSERT_FALSE(shown.empty()) << "no status line on the last screen";
        const int shownNumber = std::stoi(shown.substr(1, 5));
        ASSERT_LT(shownNumber, fileCount - 1) << "the run ended before the signal came";

        const std::string report = session.readFile("report.txt");
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back(), '\n') << "the report ends in the middle of a line";
        std::istringstream lines(report);
        std::string line;
        std::vector<std::string> entries;
        for (int k = 0; std::getline(lines, line); ++k) {
            if (k >= 6) {
                entries.push_back(line);
            }
        }
        // Every file before the one shown, in order, and at most that one after them.
        ASSERT_GE(entries.size(), static_cast<std::size_t>(shownNumber));
        ASSERT_LE(entries.size(), static_cast<std::size_t>(shownNumber) + 1);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const std::string expected = nameOf(static_cast<int>(k));
            ASSERT_EQ(entries[k].substr(0, expected.size()), expected) << "entry " << k;
            ASSERT_NE(entries[k].find("     2     3"), std::string::npos) << entries[k];
        }
    }
}

} // namespace
