// The search run on the test console in a scratch directory: which listing items are
// searched, under which names, the status line, Esc between files, the worked example from
// the listing to the report, and the ways a run meets bad input.
#include "flow/SearchRun.h"

#include "flow/SearchJob.h"
#include "platform/Console.h"
#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/Printer.h"
#include "platform/RunError.h"
#include "platform/TestConsole.h"
#include "replace/FileRewrite.h"
#include "support/TempDirectory.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/ReportWriter.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The screen's row as text, blanks at the end kept.
std::string rowText(int row) {
    std::string text;
    for (int column = 1; column <= Console::columns; ++column) {
        text += static_cast<char>(Console::cellAt(row, column).character);
    }
    return text;
}

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// A console host with scripted keys for the polls between files, which also notes what the
// message line and the work file hold at each of them.
class RunConsole final : public Console::ConsoleHost {
public:
    std::deque<std::string> keys;
    std::vector<std::string> statusLines;  // row 23 at each poll between files
    std::vector<std::string> workFiles;    // tstmp.txt at each poll
    std::function<void()> atPoll;

    void refresh() override {}
    std::string pollKey(int waitMilliseconds) override {
        EXPECT_EQ(waitMilliseconds, 0) << "the poll between files must not wait";
        statusLines.push_back(rowText(23));
        std::ifstream in("tstmp.txt", std::ios::binary);
        workFiles.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (atPoll) {
            atPoll();
        }
        if (keys.empty()) {
            return {};
        }
        std::string key = keys.front();
        keys.pop_front();
        return key;
    }
    void beep() override {}
};

// The report's lines after the header, CR LF checked and removed.
std::vector<std::string> entriesOf(const std::string& report, std::size_t headerLines = 6) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "report line without CR LF";
            break;
        }
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    if (lines.size() < headerLines) {
        ADD_FAILURE() << "report shorter than its header: " << report;
        return {};
    }
    return std::vector<std::string>(lines.begin() + static_cast<long>(headerLines), lines.end());
}

// Lines numbered so that the search string stands on the given lines.
std::string fileWithHits(int lineCount, const std::vector<int>& hitLines, const std::string& text = "GOSUB 100") {
    std::string bytes;
    for (int k = 1; k <= lineCount; ++k) {
        bool hit = std::find(hitLines.begin(), hitLines.end(), k) != hitLines.end();
        bytes += std::to_string(k * 10) + (hit ? " " + text : " PRINT K") + "\r\n";
    }
    return bytes;
}

class SearchRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        DosNames::forgetCache();
        Files::closeAll();
        Printer::reset();
        HitList::reset();
        LineMatcher::reset();
        ReportWriter::reset();
        FileRewrite::reset();
        searchJob = SearchJob{};
        runFile = RunFile{};
        Console::reset();
        Console::attachHost(&console);
    }
    void TearDown() override {
        Console::attachHost(nullptr);
        try {
            Files::closeAll();
        } catch (const RunError::Failure&) {
        }
        Printer::reset();
        searchJob = SearchJob{};
    }

    // A search-only job as the form leaves it.
    void job(const std::string& fileSpec, const std::string& searchText, char exactCase = 'Y',
             const std::string& target = "XREF.TXT") {
        searchJob.fileSpec = fileSpec;
        const std::size_t slash = fileSpec.rfind('\\');
        if (slash != std::string::npos && (fileSpec[0] == '\\' || (fileSpec.size() > 2 && fileSpec[2] == '\\'))) {
            searchJob.dirPrefix = fileSpec.substr(0, slash + 1);
        }
        const std::size_t dot = fileSpec.rfind('.');
        searchJob.extFilter = dot == std::string::npos ? "" : fileSpec.substr(dot + 1);
        searchJob.searchText = searchText;
        searchJob.exactCase = exactCase;
        searchJob.outputTarget = target;
        searchJob.printerMode = target.size() > 3 && target.back() == ':';
    }

    // Runs the search and returns the run-time error's line, "" when it ended normally.
    std::string run() {
        try {
            SearchRun::run();
        } catch (const RunError::Failure& failure) {
            try {
                Files::closeAll();
            } catch (const RunError::Failure&) {
            }
            return failure.message;
        }
        return "";
    }

    TempDirectory scratch;
    RunConsole console;
};

TEST_F(SearchRunTest, OnlyEntriesWithTheExtensionAtColumn10AreSearched) {
    scratch.write("MAIN.BAT", "echo GOSUB\r\n");
    scratch.write("X.BAS", "10 GOSUB 20\r\n");
    scratch.write("A.BAT", "rem\r\nGOSUB\r\n");
    job("*.BAT", "GOSUB");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")),
              (std::vector<std::string>{"A.BAT                     2", "MAIN.BAT                  1"}));
    ASSERT_EQ(console.statusLines.size(), 2u);
    EXPECT_EQ(console.statusLines[1].substr(0, 24), "Processing MAIN     BAT ");
    EXPECT_FALSE(scratch.exists("tstmp.txt"));
}

// Every status line is the listing's line as read, behind "Processing " and the prefix, on
// 79 cleared columns; the screen stays as it is at the normal end.
TEST_F(SearchRunTest, StatusLineShowsTheWholeListingLine) {
    scratch.write("MAIN.BAS", "10 GOSUB 20\r\n");
    std::string big;
    while (big.size() < 1234567 - 1000) {
        big += std::string(998, 'x') + "\r\n";
    }
    big += std::string(1234567 - big.size(), 'y');
    scratch.write("BIG.BAS", big);
    Console::Locate(23, 1);
    Console::Print(std::string(80, '#'));
    job("*.BAS", "nothing");
    EXPECT_EQ(run(), "");
    ASSERT_EQ(console.statusLines.size(), 2u);
    const std::string listing = console.workFiles[0];
    for (const std::string& status : console.statusLines) {
        ASSERT_EQ(status.substr(0, 11), "Processing ");
        EXPECT_EQ(status[79], '#') << "column 80 is not cleared";
        const std::string shown = withoutTrailingBlanks(status.substr(11, 68));
        // The item: the listing line up to a comma of the size.
        EXPECT_NE(listing.find("\r\n" + shown), std::string::npos) << status;
    }
    // The size of BIG.BAS holds commas: its item ends before the first.
    EXPECT_EQ(console.statusLines[0].substr(0, 30), "Processing BIG      BAS     1 ");
    EXPECT_EQ(console.statusLines[1].substr(0, 38), "Processing MAIN     BAS" + std::string(12, ' ') + "13 ");
    EXPECT_EQ(rowText(23), console.statusLines[1]);
    // No newline after it: the write position stays behind the text.
    EXPECT_EQ(Console::writeRow(), 23);
    EXPECT_EQ(Console::writeColumn(), static_cast<int>(withoutTrailingBlanks(console.statusLines[1].substr(0, 79)).size()) + 1);
}

TEST_F(SearchRunTest, WorkedExampleFromTheListingToTheReport) {
    scratch.write("MAIN.BAS", fileWithHits(120, {3, 10, 12, 15, 20, 31, 44, 52, 60, 71, 105}));
    scratch.write("MENU.BAS", fileWithHits(30, {}));
    scratch.write("UTIL.BAS", fileWithHits(9, {7}));
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    const std::string report = scratch.read("XREF.TXT");
    std::ifstream in(std::string(SCRIVORA_FIXTURES) + "/search/worked_example_file.txt", std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(report.size(), expected.size()) << report;
    // The same bytes but for the date and the time of the run.
    const std::size_t date = expected.find("06-15-1994");
    const std::size_t time = expected.find("14:05:09");
    EXPECT_TRUE(std::regex_match(report.substr(date, 10), std::regex("[0-9]{2}-[0-9]{2}-[0-9]{4}")));
    EXPECT_TRUE(std::regex_match(report.substr(time, 8), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    std::string stamped = report;
    stamped.replace(date, 10, "06-15-1994");
    stamped.replace(time, 8, "14:05:09");
    EXPECT_EQ(stamped, expected);
}

// The job's fields as the form would set them, each rule's case in one line.
struct SelectionCase {
    const char* name;
    std::string fileSpec;
    std::string extFilter;  // when not the one fileSpec gives
    std::vector<std::string> entries;
    std::vector<std::string> created; // names the run creates empty, as built
};

TEST_F(SearchRunTest, SelectionAndNamesFollowTheListing) {
    const std::vector<SelectionCase> cases = {
        {"every name: no listing line holds * at column 10", "*.*", "", {}, {}},
        {"nothing matches", "*.XYZ", "", {}, {}},
        {"a shorter filter selects longer extensions, named with it", "*.*", "C",
         {"Y.C                       1"}, {"MAIN.C", "Z.C"}},
        {"one-character base name", "A.BAS", "", {"A.BAS                     1"}, {}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        directory.write("MAIN.CPP", "GOSUB\r\n");
        directory.write("Z.COM", "GOSUB\r\n");
        directory.write("Y.C", "GOSUB\r\n");
        directory.write("A.BAS", "GOSUB\r\n");
        job(c.fileSpec, "GOSUB");
        if (!c.extFilter.empty()) {
            searchJob.extFilter = c.extFilter;
        }
        console.statusLines.clear();
        EXPECT_EQ(run(), "");
        EXPECT_EQ(entriesOf(directory.read("XREF.TXT")), c.entries);
        for (const std::string& name : c.created) {
            EXPECT_TRUE(directory.exists(name)) << name;
            EXPECT_EQ(directory.read(name), "") << name;
        }
        EXPECT_EQ(directory.read("MAIN.CPP"), "GOSUB\r\n");
        EXPECT_FALSE(directory.exists("tstmp.txt"));
    }
}

// Without a dot every item longer than 12 characters is taken for a file, headings and
// summary included, and its name is built with a dot and nothing after it.
TEST_F(SearchRunTest, SpecificationWithoutDotSelectsEveryLongItem) {
    scratch.write("MAKEFILE", "all: GOSUB\r\n");
    job("MAKEFILE", "GOSUB");
    EXPECT_EQ(searchJob.extFilter, "");
    // The names handed to the reader: the one before each poll's file, and the last.
    std::vector<std::string> names;
    console.atPoll = [&] { names.push_back(runFile.fileName); };
    EXPECT_EQ(run(), "");
    names.push_back(runFile.fileName);
    names.erase(names.begin());
    ASSERT_EQ(names.size(), console.statusLines.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string item = console.statusLines[k].substr(11, 8);
        EXPECT_EQ(names[k], withoutTrailingBlanks(item) + ".") << console.statusLines[k];
    }
    auto shown = [&](const std::string& start) {
        for (const std::string& status : console.statusLines) {
            if (status.rfind("Processing " + start, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shown("Volume in drive C has no label"));
    EXPECT_TRUE(shown("Directory of C:\\"));
    EXPECT_TRUE(shown("MAKEFILE      "));
    EXPECT_EQ(scratch.read("MAKEFILE"), "all: GOSUB\r\n");
}

TEST_F(SearchRunTest, DirectoryPrefixIsPartOfNamesAndStatus) {
    scratch.write("MAIN.BAS", "10 GOSUB 20\r\n");
    scratch.makeDirectory("run");
    fs::current_path(scratch.pathOf("run"));
    job("..\\*.BAS", "gosub", 'N');
    EXPECT_EQ(searchJob.dirPrefix, "..\\");
    const std::string failure = run();
    fs::current_path(scratch.path());
    EXPECT_EQ(failure, "");
    EXPECT_EQ(entriesOf(scratch.read("run/XREF.TXT")), (std::vector<std::string>{"..\\MAIN.BAS               1"}));
    ASSERT_EQ(console.statusLines.size(), 1u);
    EXPECT_EQ(console.statusLines[0].substr(0, 27), "Processing ..\\MAIN     BAS ");
    EXPECT_EQ(searchJob.searchText, "GOSUB");
}

// Esc between two files: the file before is reported, the next one's status line is shown,
// then the screen is cleared and the work file stays.
TEST_F(SearchRunTest, EscBetweenFilesStopsTheRun) {
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.write("B.BAS", "GOSUB\r\n");
    scratch.write("C.BAS", "GOSUB\r\n");
    console.keys = {"x", "\x1b", "\x1b"};
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    ASSERT_EQ(console.statusLines.size(), 2u);
    EXPECT_EQ(console.statusLines[1].substr(0, 16), "Processing B    ");
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(row), std::string(80, ' ')) << "row " << row;
    }
    EXPECT_TRUE(scratch.exists("tstmp.txt"));
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")), (std::vector<std::string>{"A.BAS                     1"}));
}

// An extended key or an ordinary one between files does not stop the run; PollKey tells
// them apart.
TEST_F(SearchRunTest, PollKeyGivesTheFirstCharacterOfAKey) {
    struct Case {
        std::string key;
        int code;
    };
    for (const Case& c : {Case{"", 0}, Case{"\x1b", 27}, Case{"a", 'a'}, Case{std::string("\0H", 2), 0},
                          Case{"\r", 13}, Case{"\xe9", 0xe9}}) {
        console.keys = {c.key};
        EXPECT_EQ(SearchRun::PollKey(), c.code);
    }
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.write("B.BAS", "GOSUB\r\n");
    console.keys = {std::string("\0;", 2), "q"};
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")).size(), 2u);
}

// Files that are no text: binary bytes, no line ends, a line too long for the reader, a
// file that cannot be read, a report that cannot be written. Never a changed input file.
TEST_F(SearchRunTest, BadInputEndsWithOneClearLineOrIsReadAsItStands) {
    std::string binary;
    for (long long k = 0; k < 300000; ++k) {
        binary += static_cast<char>((k * 7919 + k / 13) % 256);
    }
    binary.replace(5000, 5, "GOSUB");
    scratch.write("A.BAS", binary);
    scratch.write("B.BAS", "no line end at all, but GOSUB");
    scratch.write("C.BAS", "GOSUB 1\r\n");
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    const std::vector<std::string> entries = entriesOf(scratch.read("XREF.TXT"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].substr(0, 21), "A.BAS                ");
    EXPECT_EQ(entries[1], "B.BAS                     1");
    EXPECT_EQ(entries[2], "C.BAS                     1");
    EXPECT_EQ(scratch.read("A.BAS"), binary);

    // A line of 100 MB: the files before it are in the report, the line is named.
    const std::string big(100 * 1024 * 1024, 'b');
    scratch.write("D.BAS", big);
    const std::string failure = run();
    EXPECT_EQ(failure, "Line too long (line 1): D.BAS");
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")), entries);
    EXPECT_EQ(fs::file_size(scratch.pathOf("D.BAS")), big.size());
    EXPECT_TRUE(scratch.exists("tstmp.txt"));
}

// A listed name that cannot be read ends the run naming it; the files before it are in the
// report. Permission bits do not stop root, so a directory listed with the wanted extension
// stands in for an unreadable file too.
TEST_F(SearchRunTest, ListedFileThatCannotBeReadEndsTheRun) {
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.makeDirectory("E.BAS");
    job("*.BAS", "GOSUB");
    const std::string failure = run();
    EXPECT_NE(failure.find("E.BAS"), std::string::npos) << failure;
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")), (std::vector<std::string>{"A.BAS                     1"}));
}

TEST_F(SearchRunTest, ListedFileWithoutReadPermissionEndsTheRun) {
    scratch.write("F.BAS", "GOSUB\r\n");
    fs::permissions(scratch.pathOf("F.BAS"), fs::perms::none);
    if (std::ifstream(scratch.pathOf("F.BAS")).good()) {
        fs::permissions(scratch.pathOf("F.BAS"), fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "permission bits do not stop this user from reading";
    }
    EXPECT_EQ(run(), "Permission denied: F.BAS");
    fs::permissions(scratch.pathOf("F.BAS"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(scratch.read("F.BAS"), "GOSUB\r\n");
}

TEST_F(SearchRunTest, ReportThatCannotBeWrittenStopsBeforeAnyFile) {
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.makeDirectory("REPORT.TXT");
    job("*.BAS", "GOSUB", 'Y', "REPORT.TXT");
    const std::string failure = run();
    EXPECT_NE(failure.find("REPORT.TXT"), std::string::npos) << failure;
    EXPECT_TRUE(console.statusLines.empty());
    job("*.BAS", "GOSUB", 'Y', "NODIR\\R.TXT");
    EXPECT_EQ(run(), "Path not found: NODIR\\R.TXT");
    EXPECT_EQ(scratch.read("A.BAS"), "GOSUB\r\n");
}

} // namespace
