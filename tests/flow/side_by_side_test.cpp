// Runs side by side on threads, each over its own scratch tree with its own report file: two
// searches with look-ahead workers and two replacements. Each must give exactly what it
// gives alone (report bytes, the files of its tree, its outcome and the files it showed); a
// report line that went into the other run's report, a file read or passed over because the
// other run saw it, or a hit line the other run started, shows as a difference.
#include "durable/Journal.h"
#include "flow/RunConsole.h"
#include "flow/SearchRun.h"
#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/HostFiles.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A console without a screen: it notes the files shown and never hears Esc.
class QuietConsole : public RunConsole {
  public:
    void showFile(const RunFile& file) override { shown.push_back(file.fileName); }
    bool escapePressed() override { return false; }
    void clear() override { ++clears; }
    std::vector<std::string> shown;
    int clears = 0;
};

// What one run gave.
struct Given {
    std::string failure; // the run-time error's line; empty when it ended by itself
    std::string report;  // with the header's date and time cut off
    std::map<std::string, std::string> files; // every file of its tree but the report
    std::vector<std::string> linkedOutside;
    std::vector<std::string> shown;
    bool operator==(const Given&) const = default;
};

// The report with the date and the time of its header cut off: two runs a second apart
// stamp different times.
std::string withoutStamps(const std::string& report) {
    std::string result;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end + 1;
        std::string line = report.substr(start, end - start);
        if (line.rfind("Search for: ", 0) == 0 || line.rfind("     Files: ", 0) == 0) {
            line = line.substr(0, 69) + "<stamp>\n";
        }
        result += line;
        start = end;
    }
    return result;
}

// A tree of files named by prefix, each with GOSUB on lines that differ from file to file
// and from tree to tree; seed sets them apart.
void makeTree(const fs::path& tree, const std::string& prefix, int fileCount, int seed) {
    fs::remove_all(tree);
    fs::create_directories(tree);
    for (int f = 0; f < fileCount; ++f) {
        std::string text;
        for (int k = 1; k <= 400; ++k) {
            const bool hit = (k * 7 + f * 13 + seed) % 23 == 0;
            text += std::to_string(k * 10) + (hit ? " GOSUB " : " PRINT ") + prefix +
                    std::to_string(f) + "\r\n";
        }
        const std::string number = (f < 10 ? "0" : "") + std::to_string(f);
        HostFiles::writeBytes(tree / (prefix + number + ".BAS"), text);
    }
}

SearchJob jobFor(const fs::path& tree, bool replacing) {
    SearchJob job;
    job.fileSpec = (tree / "*.BAS").string();
    job.dirPrefix = tree.string() + "/";
    job.extFilter = "BAS";
    job.searchText = "gosub";
    job.exactCase = CaseRule::ignored;
    job.outputTarget = (tree / "XREF.TXT").string();
    job.keepBackups = BackupRule::keep;
    if (replacing) {
        job.replacement = Replacement{{"RETURN"}, false};
        job.replacementLineCount = 1;
        job.replacing = true;
    }
    return job;
}

Given runOver(const fs::path& tree, const SearchJob& job, int workers) {
    QuietConsole console;
    SearchRun::Options options;
    options.workers = workers;
    options.console = &console;
    // Each tree's run keeps a journal of its own, as runs started in two directories do: the
    // runs here share one current directory, whose journal's lock only one would get.
    options.journal = Journal::placeFor(tree.string(), (tree.parent_path() / "state").string());
    Printer::Job printJob;
    Console screen;
    Given given;
    try {
        given.linkedOutside = SearchRun::run(job, printJob, screen, options).linkedOutside;
    } catch (const RunError::Failure& failure) {
        given.failure = RunError::message(failure);
    }
    given.report = withoutStamps(HostFiles::readBytes(tree / "XREF.TXT"));
    for (const fs::directory_entry& entry : fs::directory_iterator(tree)) {
        if (entry.path().filename() != "XREF.TXT") {
            given.files[entry.path().filename().string()] = HostFiles::readBytes(entry.path());
        }
    }
    given.shown = console.shown;
    return given;
}

TEST(SideBySide, TwoRunsOnTwoThreadsGiveWhatEachGivesAlone) {
    TempDirectory scratch{TempDirectory::Entry::stayOutside};
    const fs::path searched = scratch.pathOf("searched");
    const fs::path replaced = scratch.pathOf("replaced");
    const SearchJob searchJob = jobFor(searched, false);
    const SearchJob replaceJob = jobFor(replaced, true);

    makeTree(searched, "S", 40, 1);
    const Given searchAlone = runOver(searched, searchJob, 2);
    makeTree(replaced, "R", 30, 5);
    const Given replaceAlone = runOver(replaced, replaceJob, 0);
    // What the runs give alone is worth comparing: hits reported, files rewritten.
    ASSERT_EQ(searchAlone.failure, "");
    ASSERT_EQ(replaceAlone.failure, "");
    ASSERT_NE(searchAlone.report.find("S00.BAS"), std::string::npos);
    ASSERT_NE(replaceAlone.report.find("R00.BAS"), std::string::npos);
    ASSERT_NE(replaceAlone.files.at("R00.BAS").find("RETURN"), std::string::npos);
    ASSERT_EQ(replaceAlone.files.count("R00.BAS.BAK"), 1u);

    // A second search beside the first, over a tree of its own, with look-ahead too.
    const fs::path other = scratch.pathOf("other");
    const SearchJob otherJob = jobFor(other, false);
    makeTree(other, "T", 40, 9);
    const Given otherAlone = runOver(other, otherJob, 2);
    ASSERT_NE(otherAlone.report, searchAlone.report);

    // A second replacement beside the first, over a tree of its own and without backups, so
    // that two runs rewrite files at once.
    const fs::path rewritten = scratch.pathOf("rewritten");
    SearchJob rewriteJob = jobFor(rewritten, true);
    rewriteJob.keepBackups = BackupRule::none;
    makeTree(rewritten, "U", 30, 11);
    const Given rewriteAlone = runOver(rewritten, rewriteJob, 0);
    ASSERT_EQ(rewriteAlone.failure, "");
    ASSERT_NE(rewriteAlone.report.find("U00.BAS"), std::string::npos);
    ASSERT_NE(rewriteAlone.files.at("U00.BAS").find("RETURN"), std::string::npos);
    ASSERT_EQ(rewriteAlone.files.count("U00.BAS.BAK"), 0u);

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        makeTree(searched, "S", 40, 1);
        makeTree(replaced, "R", 30, 5);
        makeTree(other, "T", 40, 9);
        makeTree(rewritten, "U", 30, 11);
        Given searchTogether;
        Given replaceTogether;
        Given otherTogether;
        Given rewriteTogether;
        {
            std::jthread search([&] { searchTogether = runOver(searched, searchJob, 2); });
            std::jthread replace([&] { replaceTogether = runOver(replaced, replaceJob, 0); });
            std::jthread second([&] { otherTogether = runOver(other, otherJob, 2); });
            std::jthread rewrite([&] { rewriteTogether = runOver(rewritten, rewriteJob, 0); });
        }
        EXPECT_EQ(searchTogether, searchAlone);
        EXPECT_EQ(replaceTogether, replaceAlone);
        EXPECT_EQ(otherTogether, otherAlone);
        EXPECT_EQ(rewriteTogether, rewriteAlone);
    }
}

} // namespace
