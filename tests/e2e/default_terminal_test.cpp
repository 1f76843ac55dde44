// The program as a Linux user first meets it: in a terminal of the common default size,
// 80x24, a whole search from the first question to the report, the report a Linux text file
// (lines ended by a line feed alone) while a print job keeps the printer's CR LF.
#include "support/FormAnswers.h"
#include "support/PrinterQueue.h"
#include "support/ScreenPicture.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const firstPrompt = "Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End";

Tmux::Options defaultTerminal() {
    Tmux::Options options;
    options.width = 80;
    options.height = 24;
    return options;
}

// Two files, one with LF lines and one with CR LF lines, each with hits.
void writeFiles(Tmux::Session& session) {
    session.writeFile("main.bas", "10 GOSUB 20\n20 PRINT\n30 gosub 10\n");
    session.writeFile("util.bas", "x\r\nGOSUB\r\n");
}

// The form answered for a search of *.bas for gosub, any case, no replacement, to output.
void answerSearch(Tmux::Session& session, const std::string& output) {
    FormAnswers::answerSearch(session, {"*.bas", "gosub", "", output});
}

// The one file in the program's directory whose name is name in any case (the report).
std::string readReport(const Tmux::Session& session, const std::string& name) {
    auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return text;
    };
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        if (lower(entry.path().filename().string()) == lower(name)) {
            std::ifstream in(entry.path(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    ADD_FAILURE() << "no report " << name;
    return {};
}

// The report with its date and time replaced, so that two runs' reports compare.
std::string withoutStamps(const std::string& report) {
    return std::regex_replace(
        std::regex_replace(report, std::regex("[0-9]{2}-[0-9]{2}-[0-9]{4}(\r?\n)"), "DATE$1"),
        std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}(\r?\n)"), "TIME$1");
}

TEST(DefaultTerminal, WholeSearchInAnEightyByTwentyFourPaneWritesALinuxTextReport) {
    Tmux::Session session(defaultTerminal());
    writeFiles(session);
    session.start();
    session.waitForText(firstPrompt, 23);
    // The whole form is on the screen: its rows 1 to 23 are those of an 80x25 terminal.
    ScreenPicture::Picture form;
    ASSERT_TRUE(ScreenPicture::load("main_form_monochrome", form));
    for (int column = 28; column <= 47; ++column) {
        form.cells[2][column - 1] = ScreenPicture::Cell{U'\u2588', 15, 0};
    }
    const ScreenPicture::Picture shown = session.picture();
    EXPECT_EQ(shown.shownRows, 24);
    EXPECT_TRUE(ScreenPicture::compare(form, shown, "the first question in 24 rows",
                                       ScreenPicture::Match::asSeen));
    answerSearch(session, "report.txt");
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(session.terminalRestored());
    // The last screen stands, moved up one row by the shell's two lines below it.
    const std::vector<std::string> screen = session.lines();
    EXPECT_EQ(screen[21].rfind("Processing ", 0), 0u) << screen[21];
    EXPECT_EQ(screen[22], "[exit 0]");
    EXPECT_EQ(screen[23], "$");

    const std::string report = readReport(session, "report.txt");
    EXPECT_EQ(report.find('\r'), std::string::npos) << "a carriage return in the report";
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < report.size(); start = end + 1) {
        end = report.find('\n', start);
        lines.push_back(report.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 8u) << report;
    EXPECT_EQ(lines[0], "Scrivora");
    EXPECT_EQ(lines[4], std::string(79, '='));
    EXPECT_EQ(lines[6].substr(21), "     1     3");
    EXPECT_EQ(lines[7].substr(21), "     2");
    EXPECT_FALSE(session.fileExists("orv.cfg"));
}

// The same run to a file and to the printer device LPT1 in file mode: one text, with a line
// feed alone in the file and CR LF in the print job, which gets no form feed.
TEST(DefaultTerminal, APrintJobKeepsCrLfWhereTheReportFileHasALineFeed) {
    SKIP_UNLESS(PrinterQueue::available(),
                "no test print queue (scripts/printer-queue.sh makes it)");
    std::string fileReport;
    {
        Tmux::Session session(defaultTerminal());
        writeFiles(session);
        session.start();
        answerSearch(session, "report.txt");
        EXPECT_EQ(session.waitForExit(), 0);
        fileReport = readReport(session, "report.txt");
    }
    PrintSession printer;
    Tmux::Session session(defaultTerminal());
    writeFiles(session);
    session.start();
    answerSearch(session, "LPT1");
    EXPECT_EQ(session.waitForExit(), 0);
    const std::string printed = printer.printed();
    EXPECT_EQ(printer.jobs(), 1);
    std::string expected;
    for (char byte : withoutStamps(fileReport)) {
        expected += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    EXPECT_EQ(withoutStamps(printed), expected);
    EXPECT_EQ(printed.find('\f'), std::string::npos);
}

} // namespace
