// The search run on the test console in a scratch directory: which host files are
// searched, under which names, the status line, Esc between files, the worked example from
// the files to the report, and the ways a run meets bad input.
#include "flow/SearchRun.h"

#include "files/Files.h"
#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "support/HostFiles.h"
#include "support/PollConsole.h"
#include "support/TempDirectory.h"
#include "support/TestConsole.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"
#include "text/ReportWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The screen's row as text, blanks at the end kept.
std::string rowText(const Console& screen, int row) {
    std::string text;
    for (int column = 1; column <= Console::columns; ++column) {
        text += static_cast<char>(screen.cellAt(row, column).character);
    }
    return text;
}

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The report's lines after the header, each line's line feed checked and removed.
std::vector<std::string> entriesOf(const std::string& report, std::size_t headerLines = 6) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "report line without a line feed";
            break;
        }
        lines.push_back(report.substr(start, end - start));
        EXPECT_EQ(lines.back().find('\r'), std::string::npos) << "a carriage return";
        start = end + 1;
    }
    if (lines.size() < headerLines) {
        ADD_FAILURE() << "report shorter than its header: " << report;
        return {};
    }
    return std::vector<std::string>(lines.begin() + static_cast<long>(headerLines), lines.end());
}

// Lines numbered so that the search string stands on the given lines.
std::string fileWithHits(int lineCount, const std::vector<int>& hitLines,
                         const std::string& text = "GOSUB 100") {
    std::string bytes;
    for (int k = 1; k <= lineCount; ++k) {
        bool hit = std::find(hitLines.begin(), hitLines.end(), k) != hitLines.end();
        bytes += std::to_string(k * 10) + (hit ? " " + text : " PRINT K") + "\r\n";
    }
    return bytes;
}

class SearchRunTest : public ::testing::Test {
  protected:
    void SetUp() override { console.screen.reset(); }

    SearchRun::Options runOptions; // the next run's
    Printer::Job printJob;

    // A search-only job as the form leaves it.
    void job(const std::string& fileSpec, const std::string& searchText, char exactCase = 'Y',
             const std::string& target = "XREF.TXT") {
        searchJob.fileSpec = fileSpec;
        const std::size_t slash = fileSpec.find_last_of("\\/");
        searchJob.dirPrefix = slash == std::string::npos ? "" : fileSpec.substr(0, slash + 1);
        const std::size_t dot = fileSpec.rfind('.');
        searchJob.extFilter = dot == std::string::npos || dot < searchJob.dirPrefix.size()
                                  ? ""
                                  : fileSpec.substr(dot + 1);
        searchJob.searchText = searchText;
        searchJob.exactCase = exactCase == 'Y' ? CaseRule::exact : CaseRule::ignored;
        searchJob.outputTarget = target;
        searchJob.printerMode = target.size() > 3 && target.back() == ':';
    }

    // Runs the search and returns the run-time error's line, "" when it ended normally.
    std::string run() {
        try {
            SearchRun::run(searchJob, printJob, console.screen, runOptions);
        } catch (const RunError::Failure& failure) {
            return RunError::message(failure);
        }
        return "";
    }

    SearchJob searchJob; // the job the next run() runs, as job() builds it
    TempDirectory scratch;
    PollConsole console;
};

// The status line's name: what follows "Processing ", trailing blanks removed.
std::string statusName(const std::string& status) {
    return withoutTrailingBlanks(status.substr(11, 68));
}

TEST_F(SearchRunTest, FilesAreSearchedUnderTheirHostNamesInByteOrder) {
    scratch.write("main.bat", "echo GOSUB\r\n");
    scratch.write("X.BAS", "10 GOSUB 20\r\n");
    scratch.write("A.Bat", "rem\r\nGOSUB\r\n");
    job("*.BAT", "GOSUB");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(
        entriesOf(scratch.read("XREF.TXT")),
        (std::vector<std::string>{"A.Bat                     2", "main.bat                  1"}));
    ASSERT_EQ(console.statusLines.size(), 2u);
    EXPECT_EQ(statusName(console.statusLines[1]), "main.bat");
    EXPECT_FALSE(scratch.exists("tstmp.txt"));
}

// Every status line is "Processing " and the name on 79 cleared columns; a name too long
// for them shows "..." and its last characters. The screen stays at the normal end.
TEST_F(SearchRunTest, StatusLineShowsTheNameAndNeverPassesColumn79) {
    const std::string longName = std::string(70, 'n') + "_the_end.bas";
    scratch.write("MAIN.BAS", "10 GOSUB 20\r\n");
    scratch.write(longName, "GOSUB\r\n");
    console.screen.Locate(23, 1);
    console.screen.Print(std::string(80, '#'));
    job("*.BAS", "nothing");
    EXPECT_EQ(run(), "");
    ASSERT_EQ(console.statusLines.size(), 2u);
    for (const std::string& status : console.statusLines) {
        ASSERT_EQ(status.substr(0, 11), "Processing ");
        EXPECT_EQ(status[79], '#') << "column 80 is not cleared";
    }
    EXPECT_EQ(console.statusLines[0], "Processing MAIN.BAS" + std::string(60, ' ') + "#");
    EXPECT_EQ(console.statusLines[1].substr(0, 79),
              "Processing ..." + longName.substr(longName.size() - 65));
    EXPECT_EQ(rowText(console.screen, 23), console.statusLines[1]);
    // No newline after it: the write position stays behind the text.
    EXPECT_EQ(console.screen.writeRow(), 23);
    EXPECT_EQ(console.screen.writeColumn(), 80);
}

TEST_F(SearchRunTest, WorkedExampleFromTheListingToTheReport) {
    scratch.write("MAIN.BAS", fileWithHits(120, {3, 10, 12, 15, 20, 31, 44, 52, 60, 71, 105}));
    scratch.write("MENU.BAS", fileWithHits(30, {}));
    scratch.write("UTIL.BAS", fileWithHits(9, {7}));
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    const std::string report = scratch.read("XREF.TXT");
    std::ifstream in(std::string(SCRIVORA_FIXTURES) + "/search/worked_example_file.txt",
                     std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_EQ(report.size(), expected.size()) << report;
    // The same bytes but for the date and the time of the run.
    const std::size_t date = expected.find("06-15-1994");
    const std::size_t time = expected.find("14:05:09");
    EXPECT_TRUE(
        std::regex_match(report.substr(date, 10), std::regex("[0-9]{2}-[0-9]{2}-[0-9]{4}")));
    EXPECT_TRUE(std::regex_match(report.substr(time, 8), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    std::string stamped = report;
    stamped.replace(date, 10, "06-15-1994");
    stamped.replace(time, 8, "14:05:09");
    EXPECT_EQ(stamped, expected);
}

// Every file and directory under the current one, with its bytes ("<dir>" for a directory),
// links as links.
std::map<std::string, std::string> treeListing() {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const std::string name = fs::relative(entry.path(), ".").string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "<dir>";
        } else if (!entry.is_regular_file()) {
            tree[name] = "<other>"; // a FIFO: opening it would wait for a writer
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[name] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

// The names of the report's entries (the files read), in order: each line's text before
// its line numbers.
std::vector<std::string> namesRead(const std::string& report) {
    std::vector<std::string> names;
    const std::regex entry("(.*?[^ ]) +[0-9]+( +[0-9]+)*");
    for (const std::string& line : entriesOf(report)) {
        std::smatch parts;
        if (!line.empty() && line[0] != ' ' && std::regex_match(line, parts, entry)) {
            names.push_back(parts[1]);
        }
    }
    return names;
}

// Host names of every kind: UTF-8, blanks, several dots, mixed case, no dot, hidden, a
// FIFO, a control byte, a backup, device names, a directory, links, subdirectories.
void writeFixtureTree(const TempDirectory& directory) {
    for (const char* name : {"LineMatcher.cpp", "Main.C", "Makefile", "a.tar.gz", "aux.c", "b.json",
                             "ctl\x01.c", "main.c", "main.c.BAK", "my file.txt", "nul", "x.cc",
                             "\xc3\x9cn\xc3\xaf"
                             "code.py",
                             ".hidden.c", "src/inner.c", "src/deep/x.c", "lib/util.h"}) {
        directory.write(name, "GOSUB\r\n");
    }
    directory.makeDirectory("dirs.c");
    directory.makeDirectory("run");
    ASSERT_EQ(::mkfifo(directory.pathOf("pipe.c").c_str(), 0600), 0);
    fs::create_symlink("nowhere.c", directory.pathOf("dangling.c"));
    fs::create_symlink("main.c", directory.pathOf("link.c"));
}

struct SelectionCase {
    const char* name;
    std::string fileSpec;
    bool fromRun = false;          // run in the subdirectory run
    std::vector<std::string> read; // the files the report names, in order
};

// Each file specification against the tree: the files read under their report names, and
// the tree afterwards exactly as before but for the report. The FIFO, the directory and the
// dangling link are passed over unopened; main.c, reached through link.c first, is read once.
TEST_F(SearchRunTest, SelectionAndNamesFollowTheHostNames) {
    const std::vector<SelectionCase> cases = {
        {"*.* reads every file but the hidden and the backup",
         "*.*",
         false,
         {"LineMatcher.cpp", "Main.C", "Makefile", "a.tar.gz", "aux.c", "b.json", "ctl\\x01.c",
          "link.c", "my file.txt", "nul", "x.cc",
          "\xc3\x9cn\xc3\xaf"
          "code.py"}},
        {"* is every name too",
         "*",
         false,
         {"LineMatcher.cpp", "Main.C", "Makefile", "a.tar.gz", "aux.c", "b.json", "ctl\\x01.c",
          "link.c", "my file.txt", "nul", "x.cc",
          "\xc3\x9cn\xc3\xaf"
          "code.py"}},
        {"*.C* in any case",
         "*.C*",
         false,
         {"LineMatcher.cpp", "Main.C", "aux.c", "ctl\\x01.c", "link.c", "x.cc"}},
        {"an exact extension is no prefix",
         "*.c",
         false,
         {"Main.C", "aux.c", "ctl\\x01.c", "link.c"}},
        {"? is one character", "?????.json", false, {}},
        {"? in the name", "?.json", false, {"b.json"}},
        {"? is one UTF-8 character",
         "?n?code.PY",
         false,
         {"\xc3\x9cn\xc3\xaf"
          "code.py"}},
        {"no dot reaches the names that go on with a dot", "MAIN", false, {"Main.C", "main.c"}},
        {"*. names without a dot", "*.", false, {"Makefile", "nul"}},
        {"blanks in a name", "my*", false, {"my file.txt"}},
        {"several dots", "*.gz", false, {"a.tar.gz"}},
        {"a backup typed as such", "*.BAK", false, {"main.c.BAK"}},
        {"a hidden name typed without wildcards", ".hidden.c", false, {".hidden.c"}},
        {"a directory found in any case, shown as on disk", "SRC\\*.C", false, {"src\\inner.c"}},
        {"relative directories with /", "Src/DEEP/*.c", false, {"src/deep/x.c"}},
        {"parent directory", "..\\LIB\\*.H", true, {"..\\lib\\util.h"}},
        {"absolute directory", "<here>/src/*.*", false, {"<here>/src/inner.c"}},
        {"a directory named alone lists its files there", "src", false, {"src/inner.c"}},
        {"a name matching nothing", "*.xyz", false, {}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory;
        writeFixtureTree(directory);
        if (c.fromRun) {
            fs::current_path(directory.pathOf("run"));
        }
        const std::map<std::string, std::string> before = treeListing();
        // "<here>" stands for the tree's absolute path.
        auto here = [&](std::string text) {
            if (text.rfind("<here>", 0) == 0) {
                text.replace(0, 6, directory.path());
            }
            return text;
        };
        std::vector<std::string> read;
        for (const std::string& name : c.read) {
            read.push_back(here(name));
        }
        job(here(c.fileSpec), "GOSUB");
        console.statusLines.clear();
        EXPECT_EQ(run(), "");
        const std::string report = HostFiles::readBytes("XREF.TXT");
        EXPECT_EQ(namesRead(report), read) << report;
        std::map<std::string, std::string> after = treeListing();
        EXPECT_EQ(after.erase("XREF.TXT"), 1u);
        EXPECT_EQ(after, before);
        fs::current_path(directory.path());
    }
}

// The status line names every entry the pattern matched, passed over or not, escaped.
TEST_F(SearchRunTest, StatusLinesNameEveryMatchedEntryEscaped) {
    writeFixtureTree(scratch);
    job("*.c", "GOSUB");
    EXPECT_EQ(run(), "");
    std::vector<std::string> shown;
    for (const std::string& status : console.statusLines) {
        shown.push_back(statusName(status));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Main.C", "aux.c", "ctl\\x01.c", "dangling.c",
                                               "dirs.c", "link.c", "main.c", "pipe.c"}));
}

// Files on disk named like devices, without an extension, are files: searched, rewritten
// and reported under their own names.
TEST_F(SearchRunTest, BareDeviceNamedFilesAreRewrittenAsFiles) {
    for (const char* name : {"aux", "con", "nul", "prn"}) {
        scratch.write(name, "GOSUB\n");
    }
    job("*.", "GOSUB");
    searchJob.replacement = Replacement{{"RETURN"}, false};
    searchJob.replacementLineCount = 1;
    searchJob.replacing = true;
    searchJob.keepBackups = BackupRule::keep;
    EXPECT_EQ(run(), "");
    EXPECT_EQ(namesRead(scratch.read("XREF.TXT")),
              (std::vector<std::string>{"aux", "con", "nul", "prn"}));
    for (const char* name : {"aux", "con", "nul", "prn"}) {
        EXPECT_EQ(scratch.read(name), "RETURN\n") << name;
        EXPECT_EQ(scratch.read(std::string(name) + ".BAK"), "GOSUB\n") << name;
    }
}

// A directory found in any case, but not one of two that differ only in case.
TEST_F(SearchRunTest, AnAmbiguousDirectoryIsPathNotFound) {
    scratch.write("Src/a.c", "GOSUB\r\n");
    scratch.write("src/b.c", "GOSUB\r\n");
    job("SRC/*.c", "GOSUB");
    EXPECT_EQ(run(), "Path not found: SRC/*.c");
    job("src/*.c", "GOSUB");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(namesRead(scratch.read("XREF.TXT")), (std::vector<std::string>{"src/b.c"}));
    job("NOPE/*.c", "GOSUB");
    EXPECT_EQ(run(), "Path not found: NOPE/*.c");
}

// "~/" is the home directory.
TEST_F(SearchRunTest, TildeIsTheHomeDirectory) {
    scratch.write("home/notes.txt", "GOSUB\r\n");
    const char* previous = std::getenv("HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("HOME", scratch.pathOf("home").c_str(), 1);
    job("~/*.txt", "GOSUB");
    const std::string failure = run();
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(namesRead(scratch.read("XREF.TXT")), (std::vector<std::string>{"~/notes.txt"}));
}

// A directory or a name gone since the listing is passed over: its status line is shown,
// nothing is created or backed up for it, and the run goes on.
TEST_F(SearchRunTest, MissingNamesAndDirectoriesArePassedOver) {
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.makeDirectory("E.BAS");
    scratch.write("GONE.BAS", "GOSUB\r\n");
    scratch.write("GONE.BAK", "an older backup");
    scratch.write("Z.BAS", "GOSUB\r\n");
    console.atPoll = [&] {
        if (console.statusLines.back().rfind("Processing GONE", 0) == 0) {
            fs::remove(scratch.pathOf("GONE.BAS"));
        }
    };
    for (const std::string replacement : {"", "X"}) {
        SCOPED_TRACE(replacement.empty() ? "search" : "replacement");
        scratch.write("GONE.BAS", "GOSUB\r\n");
        job("*.BAS", "GOSUB");
        if (!replacement.empty()) {
            searchJob.replacement = Replacement{{replacement}, false};
            searchJob.replacementLineCount = 1;
            searchJob.replacing = true;
            searchJob.keepBackups = BackupRule::keep;
        }
        console.statusLines.clear();
        EXPECT_EQ(run(), "");
        EXPECT_EQ(namesRead(scratch.read("XREF.TXT")),
                  (std::vector<std::string>{"A.BAS", "Z.BAS"}));
        std::vector<std::string> shown;
        for (const std::string& status : console.statusLines) {
            shown.push_back(statusName(status));
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"A.BAS", "E.BAS", "GONE.BAS", "Z.BAS"}));
        EXPECT_FALSE(scratch.exists("GONE.BAS"));
        EXPECT_FALSE(scratch.exists("GONE.OLD"));
        EXPECT_FALSE(scratch.exists("E.OLD"));
        EXPECT_EQ(scratch.read("GONE.BAK"), "an older backup");
        EXPECT_TRUE(fs::is_directory(scratch.pathOf("E.BAS")));
    }
    EXPECT_EQ(scratch.read("A.BAS"), "X\r\n");
}

// A name without a dot reaches itself and the names that go on with a dot; nothing else is
// made or read.
TEST_F(SearchRunTest, SpecificationWithoutDotReadsOnlyItsFiles) {
    scratch.write("MAKEFILE", "all: GOSUB\r\n");
    scratch.write("MAKEFILE.AM", "GOSUB\r\n");
    job("MAKEFILE", "GOSUB");
    EXPECT_EQ(searchJob.extFilter, "");
    EXPECT_EQ(run(), "");
    ASSERT_EQ(console.statusLines.size(), 2u);
    EXPECT_EQ(statusName(console.statusLines[0]), "MAKEFILE");
    EXPECT_EQ(namesRead(scratch.read("XREF.TXT")),
              (std::vector<std::string>{"MAKEFILE", "MAKEFILE.AM"}));
    EXPECT_FALSE(scratch.exists("Volume i"));
    EXPECT_FALSE(scratch.exists("Director"));
    EXPECT_FALSE(scratch.exists("File not"));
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
    EXPECT_EQ(entriesOf(scratch.read("run/XREF.TXT")),
              (std::vector<std::string>{"..\\MAIN.BAS               1"}));
    ASSERT_EQ(console.statusLines.size(), 1u);
    EXPECT_EQ(statusName(console.statusLines[0]), "..\\MAIN.BAS");
    // The file header, written before any line is matched, shows the string as typed.
    EXPECT_NE(scratch.read("run/XREF.TXT").find("Search for: gosub "), std::string::npos);
}

// Esc between two files: the file before is reported, the next one's status line is shown,
// then the screen is cleared; no file is left but the report.
TEST_F(SearchRunTest, EscBetweenFilesStopsTheRun) {
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.write("B.BAS", "GOSUB\r\n");
    scratch.write("C.BAS", "GOSUB\r\n");
    console.keys = {Keys::ofCharacter('x'), Key::esc, Key::esc};
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    ASSERT_EQ(console.statusLines.size(), 2u);
    EXPECT_EQ(statusName(console.statusLines[1]), "B.BAS");
    for (int row = 1; row <= Console::rows; ++row) {
        EXPECT_EQ(rowText(console.screen, row), std::string(80, ' ')) << "row " << row;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4);
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")),
              (std::vector<std::string>{"A.BAS                     1"}));
}

// An extended key or an ordinary one between files does not stop the run; PollKey hands
// on the key that waits.
TEST_F(SearchRunTest, PollKeyGivesTheWaitingKey) {
    for (const Key key : {Key::none, Key::esc, Keys::ofCharacter('a'), Key::up, Key::enter,
                          Keys::ofCharacter(0xe9)}) {
        console.keys = {key};
        EXPECT_EQ(SearchRun::PollKey(console.screen), key) << Keys::nameOf(key);
    }
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.write("B.BAS", "GOSUB\r\n");
    console.keys = {Key::f1, Keys::ofCharacter('q')};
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
    EXPECT_FALSE(scratch.exists("tstmp.txt"));
}

// A listed name that cannot be read ends the run naming it; the files before it are in the
// report.
// Permission bits do not stop root, so as root the run is made in a child that has given up
// root for an unprivileged user (nobody's ids), in a directory that user may write.
TEST_F(SearchRunTest, ListedFileWithoutReadPermissionEndsTheRun) {
    constexpr uid_t unprivileged = 65534;
    scratch.write("A.BAS", "GOSUB\r\n");
    scratch.write("F.BAS", "GOSUB\r\n");
    fs::permissions(scratch.pathOf("F.BAS"), fs::perms::none);
    fs::permissions(scratch.path(), fs::perms::all);
    job("*.BAS", "GOSUB");
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(channel[0]);
        std::string outcome;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged) != 0 ||
                                 ::setuid(unprivileged) != 0)) {
            outcome = "cannot give up root";
        } else if (std::ifstream(scratch.pathOf("F.BAS")).good()) {
            outcome = "permission bits do not stop this user from reading";
        } else {
            outcome = run();
        }
        const bool written = ::write(channel[1], outcome.data(), outcome.size()) ==
                             static_cast<ssize_t>(outcome.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(outcome, "Permission denied: F.BAS");
    // The run had begun: the file before it was searched.
    EXPECT_EQ(namesRead(scratch.read("XREF.TXT")), (std::vector<std::string>{"A.BAS"}));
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

// A search with workers reading ahead shows and reports exactly what one without them does:
// the status line at every poll, the report's bytes, the final screen, and the run-time error
// at the same file. The tree has many files with hits spread over them and across the
// reader's views, a directory, a second link to a file (read once), a file removed after
// the listing and before any open, and one removed at its own poll after the workers may
// have opened it; each case adds what ends or stops the run in the middle.
TEST_F(SearchRunTest, WorkersAheadShowAndReportWhatOneFileAtATimeDoes) {
    const char* seedText = std::getenv("SCRIVORA_SEED");
    const unsigned seed = seedText != nullptr
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : 20261224u;
    std::printf("[ seed  ] SCRIVORA_SEED=%u\n", seed);
    constexpr int fileCount = 90;
    std::vector<std::string> texts;
    unsigned state = seed;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % 1000u;
    };
    for (int k = 0; k < fileCount; ++k) {
        std::string text;
        const unsigned lines = k % 9 == 0 ? 4000 + next() * 3 : next() % 60;
        for (unsigned line = 0; line < lines; ++line) {
            text +=
                next() < 40 ? "20 GOSUB " + std::to_string(line) : "10 PRINT K, X$ ' filler text";
            text += k % 2 == 0 ? "\r\n" : "\n";
        }
        texts.push_back(text);
    }
    struct Case {
        const char* name;
        std::vector<Key> keys;   // one per poll; Esc stops the run there
        bool longLine = false;   // F040.BAS holds a line too long after some hits
        bool unreadable = false; // F050.BAS cannot be read
    };
    const std::vector<Key> escAt31 = [] {
        std::vector<Key> keys(30, Key::none);
        keys.push_back(Key::esc);
        return keys;
    }();
    const Case cases[] = {
        {"every file", {}},
        {"line too long in the middle", {}, true},
        {"unreadable file in the middle", {}, false, true},
        {"Esc at the 31st file", escAt31},
        {"Esc at the 31st file, line too long after it", escAt31, true},
    };
    const auto fileName = [](int k) {
        std::string digits = std::to_string(k);
        return "F" + std::string(3 - digits.size(), '0') + digits + ".BAS";
    };
    struct Seen {
        std::string failure;
        std::vector<std::string> statusLines;
        std::string report;
        std::vector<Console::Cell> screen;
    };
    int runNumber = 0;
    const auto runOnce = [&](const Case& c, int workers) {
        const fs::path directory = fs::path(scratch.path()) / ("run" + std::to_string(++runNumber));
        fs::create_directories(directory);
        for (int k = 0; k < fileCount; ++k) {
            std::ofstream(directory / fileName(k), std::ios::binary)
                << texts[static_cast<std::size_t>(k)];
        }
        if (c.longLine) {
            std::ofstream(directory / fileName(40), std::ios::binary)
                << "1 GOSUB\r\n2 x\r\n3 GOSUB\r\n"
                << std::string(40000, 'x') << "\r\n5 GOSUB\r\n";
        }
        if (c.unreadable) {
            // The process's own memory: it opens as a file, and reading its first page fails.
            fs::remove(directory / fileName(50));
            fs::create_symlink("/proc/self/mem", directory / fileName(50));
        }
        fs::create_directories(directory / "DIRECT.BAS");
        fs::create_hard_link(directory / fileName(3), directory / "LINK.BAS");
        std::ofstream(directory / "GONE.BAS", std::ios::binary) << "GOSUB\r\n";
        std::ofstream(directory / "LATE.BAS", std::ios::binary) << "GOSUB\r\n";
        // The listing shows the files' times: the same in every run.
        const auto fixedTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (!entry.is_symlink()) {
                fs::last_write_time(entry.path(), fixedTime);
            }
        }
        fs::current_path(directory);
        console.statusLines.clear();
        console.keys.assign(c.keys.begin(), c.keys.end());
        console.atPoll = [&] {
            if (console.statusLines.size() == 1) {
                fs::remove(directory / "GONE.BAS");
            }
            if (console.statusLines.back().rfind("Processing LATE", 0) == 0) {
                fs::remove(directory / "LATE.BAS");
            }
        };
        console.screen.reset();
        runOptions.workers = workers;
        job("*.BAS", "GOSUB");
        Seen seen;
        seen.failure = run();
        runOptions.workers = -1;
        console.atPoll = {};
        fs::current_path(scratch.path());
        seen.statusLines = console.statusLines;
        std::ifstream in(directory / "XREF.TXT", std::ios::binary);
        seen.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The header's date and time are the clock's, not the run's.
        for (const char* stamp :
             {"[0-9][0-9]-[0-9][0-9]-[0-9]{4}\n", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\n"}) {
            seen.report = std::regex_replace(seen.report, std::regex(stamp), "stamp\n",
                                             std::regex_constants::format_first_only);
        }
        for (int row = 1; row <= Console::rows; ++row) {
            for (int column = 1; column <= Console::columns; ++column) {
                seen.screen.push_back(console.screen.cellAt(row, column));
            }
        }
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen alone = runOnce(c, 0);
        // What each case must show at all, so that equal runs cannot both be empty.
        EXPECT_GT(alone.statusLines.size(), 30u);
        EXPECT_GT(entriesOf(alone.report).size(), 10u);
        if (c.longLine && c.keys.empty()) {
            EXPECT_EQ(alone.failure, "Line too long (line 4): F040.BAS");
        }
        if (c.unreadable) {
            EXPECT_NE(alone.failure.find("F050.BAS"), std::string::npos) << alone.failure;
        }
        if (c.keys.empty() && !c.longLine && !c.unreadable) {
            EXPECT_EQ(alone.failure, "");
            EXPECT_EQ(alone.report.find("GONE.BAS"), std::string::npos);
            EXPECT_EQ(alone.report.find("LATE.BAS"), std::string::npos);
            EXPECT_EQ(alone.report.find("LINK.BAS"), std::string::npos);
        }
        for (const int workers : {1, 3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            const Seen ahead = runOnce(c, workers);
            EXPECT_EQ(ahead.failure, alone.failure);
            EXPECT_EQ(ahead.statusLines, alone.statusLines);
            const auto differ = std::mismatch(ahead.report.begin(), ahead.report.end(),
                                              alone.report.begin(), alone.report.end());
            EXPECT_TRUE(ahead.report == alone.report)
                << "the reports differ from byte " << (differ.first - ahead.report.begin()) << ": "
                << ahead.report.substr(
                       static_cast<std::size_t>(differ.first - ahead.report.begin()), 80);
            EXPECT_TRUE(ahead.screen == alone.screen) << "the final screens differ";
        }
    }
}

// A file changed under its name after a worker read it ahead and before its turn is read
// again in its turn: the report is the one a run without workers gives when the same change
// comes before that file's turn. The change is made at a known stage: with workers, once the
// read ahead is done (the turn hook); without, at the file's poll. Each case also says what
// the changed file's entry is, so that equal reports cannot both be wrong.
TEST_F(SearchRunTest, AFileChangedAfterItsReadAheadIsReadAgainInItsTurn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> change;
        std::string entry; // D.BAS's report line after the change, "" for none
    };
    // New bytes of the same length in place: only the change time tells.
    const auto sameSize = [](const fs::path& file) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::string text = fileWithHits(40, {5, 9, 30, 40});
        ASSERT_EQ(text.size(), static_cast<std::size_t>(before.st_size));
        // The change time moves with the kernel's clock tick: written until it has moved.
        struct stat after {};
        do {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out << text;
            out.close();
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                 after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        ASSERT_EQ(after.st_size, before.st_size);
    };
    const Case cases[] = {
        {"renamed away", [](const fs::path& file) { fs::rename(file, file.string() + "X"); }, ""},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 60); }, "D.BAS 2 3"},
        {"appended to",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary | std::ios::app) << "410 GOSUB 9\r\n";
         },
         "D.BAS 2 3 7 12 41"},
        {"changed in place, same size", sameSize, "D.BAS 5 9 30 40"},
        {"replaced by another file",
         [](const fs::path& file) {
             std::ofstream(file.string() + ".new", std::ios::binary) << fileWithHits(3, {1});
             fs::rename(file.string() + ".new", file);
         },
         "D.BAS 1"},
        // E.BAS, opened ahead after D.BAS, now is D.BAS: read as D.BAS, and E.BAS is gone.
        {"a later file renamed over it",
         [](const fs::path& file) { fs::rename(file.parent_path() / "E.BAS", file); },
         "D.BAS 4 17"},
    };
    int runNumber = 0;
    // A file that is not there when it would be read ahead and is back before its turn.
    const Case missingAhead = {"missing ahead, back in its turn", {}, "D.BAS 1 2"};
    const auto runOnce = [&](const Case& c, int workers, bool& changed) {
        const fs::path directory = fs::path(scratch.path()) / ("run" + std::to_string(++runNumber));
        fs::create_directories(directory);
        for (const char* name : {"A.BAS", "B.BAS", "C.BAS", "E.BAS", "F.BAS", "G.BAS"}) {
            std::ofstream(directory / name, std::ios::binary) << fileWithHits(20, {4, 17});
        }
        std::ofstream(directory / "D.BAS", std::ios::binary) << fileWithHits(40, {2, 3, 7, 12});
        fs::current_path(directory);
        changed = false;
        const auto changeD = [&] {
            if (!changed) {
                changed = true;
                c.change(directory / "D.BAS");
            }
        };
        console.statusLines.clear();
        console.keys.clear();
        const auto putBack = [&] {
            if (!changed) {
                changed = true;
                std::ofstream(directory / "D.BAS", std::ios::binary) << fileWithHits(2, {1, 2});
            }
        };
        if (&c == &missingAhead) {
            // Gone from the poll of C.BAS on, before one worker opens D.BAS after that poll;
            // back at C.BAS's turn (with workers) or at D.BAS's poll (without).
            console.atPoll = [&] {
                const std::string& status = console.statusLines.back();
                if (status.rfind("Processing C.BAS", 0) == 0) {
                    fs::remove(directory / "D.BAS");
                } else if (workers == 0 && status.rfind("Processing D.BAS", 0) == 0) {
                    putBack();
                }
            };
            runOptions.aheadTurnHook = ([&](std::string_view fileName) {
                if (fileName == "C.BAS") {
                    putBack();
                }
            });
        } else if (workers == 0) {
            console.atPoll = [&] {
                if (console.statusLines.back().rfind("Processing D.BAS", 0) == 0) {
                    changeD();
                }
            };
        } else {
            runOptions.aheadTurnHook = ([&](std::string_view fileName) {
                if (fileName == "D.BAS") {
                    changeD();
                }
            });
        }
        console.screen.reset();
        runOptions.workers = workers;
        job("*.BAS", "GOSUB");
        const std::string failure = run();
        runOptions.workers = -1;
        runOptions.aheadTurnHook = {};
        console.atPoll = {};
        fs::current_path(scratch.path());
        EXPECT_EQ(failure, "");
        // The entries with each run of blanks as one, so that a case can spell its line.
        std::vector<std::string> entries;
        for (const std::string& line : entriesOf(
                 scratch.read(fs::relative(directory / "XREF.TXT", scratch.path()).string()))) {
            entries.push_back(
                std::regex_replace(withoutTrailingBlanks(line), std::regex(" +"), " "));
        }
        return entries;
    };
    std::vector<const Case*> all;
    for (const Case& c : cases) {
        all.push_back(&c);
    }
    all.push_back(&missingAhead);
    for (const Case* each : all) {
        const Case& c = *each;
        SCOPED_TRACE(c.name);
        bool changed = false;
        const std::vector<std::string> alone = runOnce(c, 0, changed);
        EXPECT_TRUE(changed);
        std::vector<std::string> entriesOfD;
        for (const std::string& line : alone) {
            if (line.rfind("D.BAS", 0) == 0) {
                entriesOfD.push_back(line);
            }
        }
        EXPECT_EQ(entriesOfD,
                  c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry});
        EXPECT_EQ(std::count_if(alone.begin(), alone.end(),
                                [](const std::string& line) {
                                    return line.find(" 4 17") != std::string::npos;
                                }),
                  6);
        for (const int workers : {1, 3}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            const std::vector<std::string> ahead = runOnce(c, workers, changed);
            EXPECT_TRUE(changed) << "the turn hook never came";
            EXPECT_EQ(ahead, alone);
        }
    }
}

} // namespace

namespace {

class HeldLinesTest : public SearchRunTest {};

// Returns once the change times the kernel gives are past file's: a file read ahead from now
// on stands as read, where one changed in the same clock tick as its read is read again.
void waitForChangeTimePast(const fs::path& file) {
    struct stat reference {};
    ASSERT_EQ(::stat(file.c_str(), &reference), 0);
    const fs::path probe = file.string() + ".tick";
    struct stat now {};
    do {
        std::ofstream(probe, std::ios::binary) << "x";
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    } while (now.st_ctim.tv_sec == reference.st_ctim.tv_sec &&
             now.st_ctim.tv_nsec == reference.st_ctim.tv_nsec);
    fs::remove(probe);
}

// The lines of the files workers read are written in blocks, yet each is in the report within
// a tenth of a second of its file's turn, also while the run's thread is held elsewhere: here
// by the turn hook of a later file, which waits for the lines before it to arrive.
TEST_F(HeldLinesTest, LinesReadAheadAreInTheReportWithinATenthOfASecondOfTheirTurn) {
    for (const char* name : {"A.BAS", "B.BAS", "C.BAS", "D.BAS"}) {
        scratch.write(name, fileWithHits(20, {4, 17}));
    }
    waitForChangeTimePast(fs::path(scratch.path()) / "D.BAS");
    std::chrono::milliseconds took{-1};
    std::string reportAtD;
    runOptions.workers = 2;
    runOptions.aheadTurnHook = [&](std::string_view fileName) {
        if (fileName != "D.BAS") {
            return;
        }
        // C.BAS's turn has just ended: its line must come without the run's thread.
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            reportAtD = scratch.read("XREF.TXT");
            if (reportAtD.find("C.BAS") != std::string::npos) {
                took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    job("*.BAS", "GOSUB");
    EXPECT_EQ(run(), "");
    runOptions = {};
    ASSERT_GE(took.count(), 0) << "C.BAS's line never came while D.BAS's turn waited:\n"
                               << reportAtD;
    EXPECT_LE(took.count(), 100);
    // Every line before D.BAS's, whole, and D.BAS's own after the run.
    const std::vector<std::string> before = entriesOf(reportAtD);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].substr(0, 5), "A.BAS");
    EXPECT_EQ(before[2].substr(0, 5), "C.BAS");
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")).size(), 4u);
}

} // namespace
