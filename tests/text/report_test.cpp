// The report: the worked example byte for byte to a file and to the printer, the printer's
// pages, the place of the date and the time, the reopening for every report line, devices.
#include "text/ReportWriter.h"

#include "files/FileTable.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/PrinterQueue.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SCRIVORA_FIXTURES) + "/search/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text split after each line feed, each piece with its line end (LF in a report file,
// CR LF in a print job); a rest without one is kept as the last piece.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Puts the worked example's date and time in place of the clock's, after checking that
// each stamp line holds a date or a time, and only there, from column 70.
std::string withExampleStamps(const std::string& text) {
    static const std::regex date("^.{69}[0-9]{2}-[0-9]{2}-[0-9]{4}\r?\n$");
    static const std::regex time("^.{69}[0-9]{2}:[0-9]{2}:[0-9]{2}\r?\n$");
    std::string result;
    for (std::string line : linesOf(text)) {
        if (line.rfind("Search for: ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, date)) << line;
            line.replace(69, 10, "06-15-1994");
        } else if (line.rfind("     Files: ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, time)) << line;
            line.replace(69, 8, "14:05:09");
        }
        result += line;
    }
    return result;
}

// A report file's text as a print job holds it: every line feed after a carriage return.
std::string withCrLf(const std::string& text) {
    std::string result;
    for (char byte : text) {
        result += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    return result;
}

// True when name exists in the current directory: where a device name would land as a file.
bool inCurrentDirectory(const char* name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

class ReportTest : public ::testing::Test {
  protected:
    void TearDown() override {
        try {
            files.closeAll();
        } catch (const RunError::Failure&) {
        }
    }

    void job(const std::string& target, bool printer) {
        searchJob.searchText = "GOSUB";
        searchJob.fileSpec = "*.BAS";
        searchJob.outputTarget = target;
        searchJob.printerMode = printer;
    }

    // Opens the report for the job as it stands, as the run does.
    void openReport() {
        report.emplace(searchJob, LineMatcher::prepare(searchJob.searchText, searchJob.exactCase),
                       files, printJob);
        report->open();
    }

    SearchJob searchJob;
    Printer::Job printJob;
    Files::Table files{&printJob};
    std::optional<ReportWriter::Report> report;

    // The files of the worked example as the run hands them over: their hits, in order.
    void workedExample() {
        openReport();
        files.closeAll();
        const std::vector<std::pair<std::string, std::vector<long long>>> hits = {
            {"MAIN.BAS", {3, 10, 12, 15, 20, 31, 44, 52, 60, 71, 105}},
            {"MENU.BAS", {}},
            {"UTIL.BAS", {7}}};
        for (const auto& [name, numbers] : hits) {
            report->begin(name);
            for (long long number : numbers) {
                report->hit(number);
            }
            report->end();
        }
        report->finish();
    }

    // Hands the print job to the spooler and returns what the test queue printed: one job.
    std::string printout(PrintSession& session) {
        printJob.submit();
        const std::string printed = session.printed();
        EXPECT_EQ(session.jobs(), 1);
        return printed;
    }

    TempDirectory scratch{TempDirectory::Entry::stayOutside};
};

// The printer tests print through the CUPS queue the test setup makes.
#define NEEDS_PRINT_QUEUE()                                                                        \
    SKIP_UNLESS(PrinterQueue::available(),                                                         \
                "no test print queue (scripts/printer-queue.sh makes it)")

TEST_F(ReportTest, WorkedExampleToAFile) {
    scratch.write("XREF.TXT", "an old report that must go\r\n");
    job(scratch.pathOf("XREF.TXT"), false);
    workedExample();
    EXPECT_EQ(withExampleStamps(scratch.read("XREF.TXT")), fixture("worked_example_file.txt"));
}

TEST_F(ReportTest, WorkedExampleOnThePrinter) {
    NEEDS_PRINT_QUEUE();
    PrintSession session;
    job("LPT1:", true);
    workedExample();
    EXPECT_FALSE(inCurrentDirectory("LPT1:"));
    EXPECT_EQ(withExampleStamps(printout(session)), fixture("worked_example_printed.txt"));
}

// A page holds the eight header lines and 55 report lines; the form feed follows the 55th
// line at once, and the end of the report adds one more.
TEST_F(ReportTest, PrinterPagesTurnAfter55ReportLines) {
    NEEDS_PRINT_QUEUE();
    job("PRN:", true);
    const std::string rule(79, '=');
    const std::string header = "\r\nScrivora\r\n\r\n" + rule + "\r\n" +
                               std::string("Search for: GOSUB") + std::string(52, ' ') +
                               "06-15-1994\r\n" + "     Files: *.BAS" + std::string(52, ' ') +
                               "14:05:09\r\n" + rule + "\r\n\r\n";
    auto reportLines = [](int from, int to) {
        std::string text;
        for (int k = from; k <= to; ++k) {
            text += "line " + std::to_string(k) + "\r\n";
        }
        return text;
    };
    struct Case {
        int lines;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {0, header + "\f\r\n"},
        {54, header + reportLines(1, 54) + "\f\r\n"},
        {55, header + reportLines(1, 55) + "\f\r\n" + header + "\f\r\n"},
        {56, header + reportLines(1, 55) + "\f\r\n" + header + reportLines(56, 56) + "\f\r\n"},
        {111, header + reportLines(1, 55) + "\f\r\n" + header + reportLines(56, 110) + "\f\r\n" +
                  header + reportLines(111, 111) + "\f\r\n"},
    };
    for (const Case& c : cases) {
        PrintSession session;
        printJob.discard();
        openReport();
        files.closeAll();
        EXPECT_EQ(report->pageLineCount(), 8);
        for (int k = 1; k <= c.lines; ++k) {
            report->writeLine("line " + std::to_string(k));
        }
        report->finish();
        EXPECT_EQ(withExampleStamps(printout(session)), c.printed) << c.lines << " lines";
    }
}

// The date or time starts in column 70: after blanks, directly after a text that ends in
// column 69, or on a line of its own after a text that reaches past it.
TEST_F(ReportTest, DateAndTimeStandInColumn70) {
    struct Case {
        std::string searchText;
        std::vector<std::string> searchLines;
    };
    const std::string s56(56, 's');
    const std::string s57(57, 's');
    const std::string s58(58, 's');
    const std::vector<Case> cases = {
        {s56, {"Search for: " + s56 + " 06-15-1994\n"}},
        {s57, {"Search for: " + s57 + "06-15-1994\n"}},
        {s58, {"Search for: " + s58 + "\n", std::string(69, ' ') + "06-15-1994\n"}},
    };
    for (const Case& c : cases) {
        job(scratch.pathOf("R.TXT"), false);
        searchJob.searchText = c.searchText;
        openReport();
        files.closeAll();
        std::vector<std::string> lines = linesOf(scratch.read("R.TXT"));
        ASSERT_EQ(lines.size(), 6 + c.searchLines.size() - 1) << c.searchText.size();
        const std::string stamp = lines[2 + c.searchLines.size() - 1];
        ASSERT_TRUE(std::regex_match(stamp, std::regex("^ {0,69}.*[0-9]{2}-[0-9]{2}-[0-9]{4}\n$")))
            << stamp;
        lines[2 + c.searchLines.size() - 1].replace(69, 10, "06-15-1994");
        for (std::size_t k = 0; k < c.searchLines.size(); ++k) {
            EXPECT_EQ(lines[2 + k], c.searchLines[k]) << c.searchText.size();
        }
    }
}

// Every report line goes into the file with its own write as it is added: the lines so far
// are in the file, whatever happens to the program after.
TEST_F(ReportTest, EachReportLineIsInTheFileOnceWritten) {
    job(scratch.pathOf("R.TXT"), false);
    openReport();
    files.closeAll();
    const std::string header = scratch.read("R.TXT");
    ASSERT_EQ(linesOf(header).size(), 6u);
    std::string expected = header;
    for (const char* line : {"first", "second", "third"}) {
        report->writeLine(line);
        expected += std::string(line) + "\n";
        EXPECT_EQ(scratch.read("R.TXT"), expected) << line;
    }
    report->finish();
    EXPECT_EQ(scratch.read("R.TXT"), expected);
}

// A run without case: the file header shows the string as typed, a page header printed
// after matching has begun shows it in upper case.
TEST_F(ReportTest, PageHeadersShowTheStringInItsFormAtThatMoment) {
    NEEDS_PRINT_QUEUE();
    PrintSession session;
    job("LPT2:", true);
    searchJob.searchText = "gosub";
    searchJob.exactCase = CaseRule::ignored;
    openReport();
    files.closeAll();
    // Matching begins: the file's hit is the page's first report line.
    report->begin("A.BAS");
    report->hit(10);
    report->end();
    for (int k = 1; k < 55; ++k) {
        report->writeLine("x");
    }
    report->finish();
    const std::vector<std::string> lines = linesOf(printout(session));
    ASSERT_EQ(lines.size(), 8u + 55 + 1 + 8 + 1);
    EXPECT_EQ(lines[4].substr(0, 17), "Search for: gosub");
    EXPECT_EQ(lines[64 + 4].substr(0, 17), "Search for: GOSUB");
}

// Device names without a colon are written through the file channel: one file header, no
// page headers, no form feeds, but a print job's CR LF; NUL swallows everything.
TEST_F(ReportTest, DevicesWithoutColonGetTheFileReport) {
    NEEDS_PRINT_QUEUE();
    PrintSession session;
    job("LPT1", false);
    workedExample();
    EXPECT_FALSE(inCurrentDirectory("LPT1"));
    EXPECT_EQ(withExampleStamps(printout(session)), withCrLf(fixture("worked_example_file.txt")));
}

TEST_F(ReportTest, NulSwallowsTheReport) {
    job("NUL", false);
    workedExample();
    EXPECT_FALSE(inCurrentDirectory("NUL"));
    scratch.write("NUL.TXT", "");
    job(scratch.pathOf("nul.txt"), false);
    workedExample();
    EXPECT_EQ(scratch.read("NUL.TXT"), "");
}

TEST_F(ReportTest, ReportThatCannotBeWrittenIsOneRunTimeError) {
    struct Case {
        std::string target;
        std::string failure;
    };
    scratch.makeDirectory("ADIR");
    const std::string missing = scratch.pathOf("NODIR") + "\\R.TXT";
    for (const Case& c : {Case{missing, "Path not found: " + missing},
                          Case{scratch.pathOf("ADIR"), scratch.pathOf("ADIR")}}) {
        job(c.target, false);
        std::string failure;
        try {
            openReport();
        } catch (const RunError::Failure& raised) {
            failure = RunError::message(raised);
        }
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.target << ": " << failure;
    }
}

} // namespace
