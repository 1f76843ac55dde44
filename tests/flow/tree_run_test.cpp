// A run over a tree ("**"): the files it reads and the names it gives them, with and without
// workers reading ahead across directories; a replacement with backups beside each file;
// hard links counted over the whole walk; Esc between two files of a walk; a .git the run
// cannot read.
#include "flow/SearchRun.h"

#include "host/Printer.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/TempDirectory.h"
#include "support/TestConsole.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The report's entries: its lines after the six of its header.
std::vector<std::string> entriesOf(const std::string& report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(report.substr(start, end - start));
    }
    return lines.size() < 6 ? lines : std::vector<std::string>(lines.begin() + 6, lines.end());
}

std::string entry(const std::string& name, const std::string& lines) {
    return name + std::string(name.size() < 26 ? 26 - name.size() : 1, ' ') + lines;
}

class TreeRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        terminal.setEmptyPollsAllowed(true);
        // git's own configuration of the user who runs the tests stays out.
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        fs::create_directories(scratch.pathOf("home"));
        ::setenv("HOME", scratch.pathOf("home").c_str(), 1);
    }

    SearchJob job(const std::string& fileSpec, const std::string& searchText,
                  const std::string& replacement = "") {
        SearchJob made;
        made.fileSpec = fileSpec;
        const std::size_t slash = fileSpec.find_last_of("\\/");
        made.dirPrefix = slash == std::string::npos ? "" : fileSpec.substr(0, slash + 1);
        made.searchText = searchText;
        made.exactCase = CaseRule::exact;
        made.outputTarget = "XREF.TXT";
        if (!replacement.empty()) {
            made.replacing = true;
            made.replacementLineCount = 1;
            made.replacement.lines = {replacement};
        }
        return made;
    }

    // Runs the job; the run-time error's line, or "" and the outcome.
    std::string run(const SearchJob& searchJob, int workers = 0) {
        SearchRun::Options options;
        options.workers = workers;
        try {
            outcome = SearchRun::run(searchJob, printJob, terminal.console(), options);
        } catch (const RunError::Failure& failure) {
            return RunError::message(failure);
        }
        return "";
    }

    void git(const std::string& arguments) {
        ASSERT_EQ(std::system(("git " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
    }

    // A small project: ignored, hidden and linked entries beside the files to search.
    void makeProject() {
        for (const char* name : {"top.c", "src/b.c", "src/a.c", "src/z/deep.c", "src/Lib/io.c",
                                 "src/gen.c", "src/build/out.c", ".hidden/h.c", "src/readme.txt"}) {
            scratch.write(name, "int hit;\n");
        }
        scratch.write(".gitignore", "build/\ngen.c\n");
        fs::create_directory_symlink("src", scratch.pathOf("linked"));
        fs::create_symlink("top.c", scratch.pathOf("link.c"));
        git("init -q");
    }

    TempDirectory scratch;
    TestConsole terminal;
    Printer::Job printJob;
    SearchRun::Outcome outcome;
};

// The walk's order and names, the separator as typed, read ahead or one at a time alike.
TEST_F(TreeRunTest, NamesAndOrderFollowTheWalk) {
    makeProject();
    struct Case {
        std::string fileSpec;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"**/*.c", {"top.c", "src/a.c", "src/b.c", "src/Lib/io.c", "src/z/deep.c"}},
        {"src/**/*.c", {"src/a.c", "src/b.c", "src/Lib/io.c", "src/z/deep.c"}},
        {"SRC\\**\\*.C", {"src\\a.c", "src\\b.c", "src\\Lib\\io.c", "src\\z\\deep.c"}},
        {"src/**", {"src/a.c", "src/b.c", "src/readme.txt", "src/Lib/io.c", "src/z/deep.c"}},
        {"**/lib/*.c", {"src/Lib/io.c"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& name : c.names) {
            expected.push_back(entry(name, "1"));
        }
        for (const int workers : {0, 3}) {
            SCOPED_TRACE(c.fileSpec + " with " + std::to_string(workers) + " workers");
            EXPECT_EQ(run(job(c.fileSpec, "hit"), workers), "");
            EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")), expected);
            EXPECT_TRUE(outcome.notSearched.empty());
        }
    }
}

// A replacement over a tree: every file with a hit rewritten and backed up beside itself;
// ignored, hidden and linked files untouched; the report, inside the tree, never read.
TEST_F(TreeRunTest, AReplacementRewritesEachDirectoryWithBackupsBesideEachFile) {
    makeProject();
    SearchJob replace = job("**", "hit", "miss");
    replace.outputTarget = "src/z/XREF.TXT";
    replace.keepBackups = BackupRule::keep;
    ASSERT_EQ(run(replace), "");
    for (const char* name : {"top.c", "src/a.c", "src/b.c", "src/z/deep.c", "src/Lib/io.c"}) {
        EXPECT_EQ(scratch.read(name), "int miss;\n") << name;
        EXPECT_EQ(scratch.read(std::string(name) + ".BAK"), "int hit;\n") << name;
    }
    for (const char* name : {"src/gen.c", "src/build/out.c", ".hidden/h.c"}) {
        EXPECT_EQ(scratch.read(name), "int hit;\n") << name;
        EXPECT_FALSE(scratch.exists(std::string(name) + ".BAK")) << name;
    }
    const std::vector<std::string> entries = entriesOf(scratch.read("src/z/XREF.TXT"));
    EXPECT_EQ(entries.size(), 6u) << "the report was read, or a file missed";
    EXPECT_EQ(entries.back(), entry("src/z/deep.c", "1"));
    EXPECT_TRUE(outcome.linkedOutside.empty());
}

// Two names of one file in the tree are all its names: it is rewritten (once). A file with
// a name outside the tree is not.
TEST_F(TreeRunTest, HardLinksAreCountedOverTheWholeWalk) {
    scratch.write("t/a/one.c", "hit\n");
    fs::create_directories(scratch.pathOf("t/b"));
    fs::create_hard_link(scratch.pathOf("t/a/one.c"), scratch.pathOf("t/b/two.c"));
    scratch.write("t/out.c", "hit\n");
    fs::create_hard_link(scratch.pathOf("t/out.c"), scratch.pathOf("elsewhere.c"));
    ASSERT_EQ(run(job("t/**/*.c", "hit", "miss")), "");
    EXPECT_EQ(scratch.read("t/b/two.c"), "miss\n");
    EXPECT_EQ(scratch.read("t/a/one.c"), "miss\n");
    EXPECT_EQ(scratch.read("elsewhere.c"), "hit\n");
    EXPECT_EQ(outcome.linkedOutside, std::vector<std::string>{"t/out.c"});
}

// Esc between two files in different directories ends the walk there.
TEST_F(TreeRunTest, EscBetweenTwoFilesStopsAWalk) {
    scratch.write("a/1.c", "hit\n");
    scratch.write("b/2.c", "hit\n");
    scratch.write("c/3.c", "hit\n");
    for (const int workers : {0, 2}) {
        terminal.clearScript();
        terminal.press(Key::none);
        terminal.press(Key::esc);
        EXPECT_EQ(run(job("**/*.c", "hit"), workers), "");
        EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")),
                  std::vector<std::string>{entry("a/1.c", "1")})
            << workers << " workers";
    }
}

// A repository the library refuses (another user's) ends the run naming its .git, before
// any file is read.
TEST_F(TreeRunTest, AGitDirectoryThatCannotBeUsedEndsTheRun) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the repository to another user";
    }
    makeProject();
    ASSERT_EQ(::chown(scratch.pathOf(".git").c_str(), 65534, 65534), 0);
    EXPECT_EQ(run(job("src/**/*.c", "hit")),
              "Cannot read the git repository: " + scratch.pathOf(".git") +
                  " (owned by another user)");
    EXPECT_EQ(entriesOf(scratch.read("XREF.TXT")), std::vector<std::string>{});
    ASSERT_EQ(::chown(scratch.pathOf(".git").c_str(), 0, 0), 0);
}

// A directory of the walk that another run holds ends a replacement there, before anything
// in it is touched, naming it as the walk shows it; the directories before it are done.
TEST_F(TreeRunTest, AHeldDirectoryOfTheWalkEndsAReplacementThere) {
    scratch.write("a.c", "hit\n");
    scratch.write("src/lib/x.c", "hit\n");
    scratch.write("src/lib/y.c", "hit\n");
    const int held = ::open(scratch.pathOf("src/lib").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto before = fs::last_write_time(scratch.pathOf("src/lib"));
    EXPECT_EQ(run(job("**/*.c", "hit", "miss")), "Another run is replacing in src/lib");
    EXPECT_EQ(scratch.read("a.c"), "miss\n");
    EXPECT_EQ(scratch.read("src/lib/x.c"), "hit\n");
    EXPECT_EQ(scratch.read("src/lib/y.c"), "hit\n");
    EXPECT_EQ(fs::last_write_time(scratch.pathOf("src/lib")), before);
    ::close(held);
    EXPECT_EQ(run(job("SRC\\**\\*.C", "hit", "miss")), "");
    EXPECT_EQ(scratch.read("src/lib/y.c"), "miss\n");
}

} // namespace
