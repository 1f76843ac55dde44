// Search runs of the real binary in a real terminal, over a directory of ordinary Linux
// files: lower-case names, a long name with blanks, a subdirectory, a file of another
// extension. The form is answered as a user would; afterwards the report, the last
// screen and the files left behind are compared with what the run must leave.
#include "support/FormAnswers.h"
#include "support/HostFiles.h"
#include "support/LeasedFile.h"
#include "support/PrinterQueue.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(SCRIVORA_FIXTURES) / "search";

// Copies the fixture tree into the program's directory.
void prepareDirectory(Tmux::Session& session) {
    const fs::path tree = fixtures / "tree";
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const fs::path relative = fs::relative(entry.path(), tree);
        if (entry.is_directory()) {
            fs::create_directories(session.directory() / relative);
        } else {
            session.writeFile(relative.string(), HostFiles::readBytes(entry.path()));
        }
    }
}

// The form's answers for a search only, each followed by Enter; the run then starts.
void answerForm(Tmux::Session& session, const std::string& fileSpec, const std::string& searchText,
                const std::string& exactCase, const std::string& output) {
    FormAnswers::answerSearch(session, {fileSpec, searchText, exactCase, output});
}

// The report with the example's date and time in place of the run's, after checking that
// the run's stand where they must.
std::string withExampleStamps(std::string report) {
    const std::regex stamps(
        "^(Scrivora\n \nSearch for: [^\n]*)[0-9]{2}-[0-9]{2}-[0-9]{4}(\n     Files: [^\n]*)"
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    std::smatch match;
    if (!std::regex_search(report, match, stamps)) {
        ADD_FAILURE() << "no date and time in the header: " << report;
        return report;
    }
    return match[1].str() + "06-15-1994" + match[2].str() + "14:05:09\n" + match.suffix().str();
}

std::string screenText(const Tmux::Session& session) {
    std::string text;
    for (const std::string& line : session.lines()) {
        text += line + "\n";
    }
    return text;
}

struct RunCase {
    const char* name;
    std::string fileSpec;
    std::string searchText;
    std::string exactCase;
    std::string report;     // the fixture the report must equal
    std::string lastStatus; // how row 23 must begin at the end
};

TEST(SearchEndToEnd, RunsLeaveTheirReportAndTheLastProcessingLine) {
    const std::vector<RunCase> cases = {
        {"any case", "*.bas", "gosub", "n", "e2e_any_case.txt", "Processing util.bas"},
        {"exact case", "*.bas", "GOSUB", "y", "e2e_exact_case.txt", "Processing util.bas"},
        {"a directory prefix", "..\\work\\sub\\*.bas", "GOSUB", "", "e2e_prefix.txt",
         "Processing ..\\work\\sub\\inner.bas"},
        {"every file but the report", "*.*", "GOSUB", "", "e2e_every_file.txt",
         "Processing util.bas"},
        {"nothing matches", "*.xyz", "GOSUB", "", "e2e_no_match.txt",
         "Building work file ..... Please wait."},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tmux::Session session;
        prepareDirectory(session);
        session.start();
        answerForm(session, c.fileSpec, c.searchText, c.exactCase, "report.txt");
        EXPECT_EQ(session.waitForExit(), 0);
        EXPECT_EQ(withExampleStamps(session.readFile("report.txt")),
                  HostFiles::readBytes(fixtures / c.report));
        const std::vector<std::string> lines = session.lines();
        ASSERT_GE(lines.size(), 23u);
        EXPECT_EQ(lines[22].substr(0, c.lastStatus.size()), c.lastStatus) << screenText(session);
        if (c.lastStatus.rfind("Processing ", 0) == 0) {
            EXPECT_EQ(lines[22], c.lastStatus) << screenText(session); // the name, and no more
        }
        // The form stays on the screen above it.
        EXPECT_NE(lines[0].find("Scrivora  V 1.1a"), std::string::npos) << screenText(session);
        EXPECT_FALSE(session.fileExists("tstmp.txt"));
        EXPECT_EQ(session.readFile("main.bas"),
                  HostFiles::readBytes(fixtures / "tree" / "main.bas"));
        EXPECT_TRUE(session.terminalRestored());
    }
}

// Esc typed while the run goes: the files done before it are in the report, the screen is
// cleared, and no file is left but the report. The run is held at a known file while the keys are
// typed: the test holds a write lease on F11.BAS, so the program's open of it waits until the keys
// are in the terminal's input and the lease is given up. The poll before F12 then takes the x, the
// one before F13 the Esc.
TEST(SearchEndToEnd, EscBetweenFilesStopsTheRun) {
    Tmux::Session session;
    for (int k = 0; k < 12; ++k) {
        session.writeFile("f" + std::to_string(10 + k) + ".bas", "10 PRINT K\r\n20 GOSUB 100\r\n");
    }
    LeasedFile::typeEscWhileHeldAt(session, session.directory() / "f11.bas", [&] {
        session.start();
        answerForm(session, "*.bas", "GOSUB", "y", "report.txt");
    });
    EXPECT_EQ(session.waitForExit(), 0);
    // The report's entries: a file name at the start of a line, after the header.
    std::istringstream report(session.readFile("report.txt"));
    std::vector<std::string> names;
    std::string line;
    for (int k = 0; std::getline(report, line); ++k) {
        if (k >= 6 && !line.empty() && line[0] != ' ') {
            names.push_back(line.substr(0, 8));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"f10.bas ", "f11.bas ", "f12.bas "}));
    // The files typed into the directory and the report: nothing else, no settings file.
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("f[12][0-9]\\.bas")) || name == "report.txt")
            << "the run left " << name;
    }
    // The cleared screen, with the shell's lines at its top.
    const std::vector<std::string> lines = session.lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "[exit 0]");
    for (std::size_t row = 2; row < lines.size(); ++row) {
        EXPECT_EQ(lines[row], "") << screenText(session);
    }
    EXPECT_TRUE(session.terminalRestored());
}

// The worked example to the printer: the page header, the report lines, the form feed.
TEST(SearchEndToEnd, PrinterGetsThePagedReport) {
    SKIP_UNLESS(PrinterQueue::available(),
                "no test print queue (scripts/printer-queue.sh makes it)");
    PrintSession printer;
    Tmux::Session session;
    prepareDirectory(session);
    session.start();
    answerForm(session, "*.bas", "gosub", "n", "lpt1:");
    EXPECT_EQ(session.waitForExit(), 0);
    std::string printed = printer.printed();
    EXPECT_EQ(printer.jobs(), 1);
    const std::string rule(79, '=');
    const std::regex header("^\r\nScrivora\r\n\r\n=+\r\nSearch for: gosub +[0-9-]{10}\r\n     "
                            "Files: \\*\\.bas +[0-9:]{8}\r\n=+\r\n\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(printed, match, header)) << printed;
    // The report file's lines end with a line feed; the print job keeps CR LF.
    const std::string fileReport = HostFiles::readBytes(fixtures / "e2e_any_case.txt");
    std::string entries;
    for (char byte : fileReport.substr(fileReport.find(rule) + rule.size() + 3)) {
        entries += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    EXPECT_EQ(match.suffix().str(), entries + "\f\r\n");
    EXPECT_FALSE(session.fileExists("LPT1:"));
}

// A line too long for the reader: one clear line after the program has given the terminal
// back, the report of the files before it intact, no input changed.
TEST(SearchEndToEnd, LineTooLongEndsWithOneClearLine) {
    Tmux::Session session;
    prepareDirectory(session);
    session.writeFile("zz_big.bas", std::string(100 * 1024 * 1024, 'z'));
    session.start();
    answerForm(session, "*.bas", "gosub", "n", "report.txt");
    EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(60000)), 1);
    const std::string screen = screenText(session);
    EXPECT_NE(screen.find("scrivora: Line too long (line 1): zz_big.bas\n"), std::string::npos)
        << screen;
    EXPECT_EQ(withExampleStamps(session.readFile("report.txt")),
              HostFiles::readBytes(fixtures / "e2e_any_case.txt"));
    EXPECT_EQ(fs::file_size(session.directory() / "zz_big.bas"), 100u * 1024 * 1024);
    EXPECT_FALSE(session.fileExists("tstmp.txt"));
    EXPECT_TRUE(session.terminalRestored());
}

} // namespace
