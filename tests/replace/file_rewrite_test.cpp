// The files a replacement run leaves: each case sets up a directory, processes its files as
// the run does and compares every file that should exist, byte for byte.
#include "RewriteHarness.h"

#include "job/SearchJob.h"
#include "platform/Files.h"
#include "platform/RunError.h"
#include "replace/FileRewrite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace RewriteHarness;

using Files = std::map<std::string, std::string>;

// Lines with CR LF ends, lone line feeds and no end on the last line: the rewrite file
// holds every line with the end it had, changed or not, and only the replaced text differs.
constexpr std::string_view oldText = "one foo\r\ntwo\nthree\r\nlast foo";
constexpr std::string_view newText = "one bar\r\ntwo\nthree\r\nlast bar";
constexpr std::string_view plainText = "no hit\nhere\r\nend";
constexpr std::string_view plainLines = plainText;

struct AfterRunCase {
    const char* name;
    Files before;                   // the directory before the run
    std::vector<std::string> bases; // processed in order with extFilter BAS
    std::string replacement;        // empty: a search only
    char keepBackups;
    Files after; // every file afterwards but the report (absent ones: not there)
};

void PrintTo(const AfterRunCase& c, std::ostream* out) {
    *out << c.name;
}

class AfterRun : public testing::TestWithParam<AfterRunCase> {};

std::map<std::string, std::string> directoryContent(const std::filesystem::path& directory) {
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name != "report") {
            content[name] = readBytes(entry.path());
        }
    }
    return content;
}

TEST_P(AfterRun, LeavesExactlyTheseFiles) {
    const AfterRunCase& c = GetParam();
    WorkDirectory work;
    resetAll();
    for (const auto& [name, bytes] : c.before) {
        writeBytes(name, bytes);
    }
    SearchJob job = typedJob("foo", 'Y', c.replacement, c.keepBackups);
    openReport(job);
    for (const std::string& base : c.bases) {
        processFile(job, base, "BAS");
    }
    EXPECT_EQ(directoryContent(work.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AfterRun,
    testing::Values(
        AfterRunCase{"changedWithBackup",
                     {{"MAIN.BAS", std::string(oldText)}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"MAIN.BAS", std::string(newText)},
                      {"MAIN.OLD", std::string(newText)},
                      {"MAIN.BAK", std::string(oldText)}}},
        AfterRunCase{"unchangedWithBackup",
                     {{"MAIN.BAS", std::string(plainText)}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"MAIN.BAS", std::string(plainText)},
                      {"MAIN.OLD", std::string(plainLines)},
                      {"MAIN.BAK", std::string(plainText)}}},
        AfterRunCase{"changedNoBackup",
                     {{"MAIN.BAS", std::string(oldText)}},
                     {"MAIN"},
                     "bar",
                     'N',
                     {{"MAIN.BAS", std::string(newText)}, {"MAIN.OLD", std::string(newText)}}},
        AfterRunCase{"unchangedNoBackup",
                     {{"MAIN.BAS", std::string(plainText)}},
                     {"MAIN"},
                     "bar",
                     'N',
                     {{"MAIN.BAS", std::string(plainText)}, {"MAIN.OLD", std::string(plainLines)}}},
        AfterRunCase{"searchOnly",
                     {{"MAIN.BAS", std::string(oldText)}},
                     {"MAIN"},
                     "",
                     'Y',
                     {{"MAIN.BAS", std::string(oldText)}}},
        AfterRunCase{"oldAndBakOverwritten",
                     {{"MAIN.BAS", std::string(oldText)},
                      {"MAIN.OLD", "stale rewrite, longer than the new text will be......"},
                      {"MAIN.BAK", "stale backup"}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"MAIN.BAS", std::string(newText)},
                      {"MAIN.OLD", std::string(newText)},
                      {"MAIN.BAK", std::string(oldText)}}},
        AfterRunCase{
            "ctrlZInShortRecord",
            {{"Z.BAS", "a foo\r\nb\x1a rest foo\r\n"}},
            {"Z"},
            "bar",
            'N',
            {{"Z.BAS", "a bar\r\nb\x1a rest foo\r\n"}, {"Z.OLD", "a bar\r\nb\x1a rest foo\r\n"}}},
        AfterRunCase{"twoFilesFlagNotCarried",
                     {{"A.BAS", std::string(oldText)}, {"B.BAS", std::string(plainText)}},
                     {"A", "B"},
                     "bar",
                     'N',
                     {{"A.BAS", std::string(newText)},
                      {"A.OLD", std::string(newText)},
                      {"B.BAS", std::string(plainText)},
                      {"B.OLD", std::string(plainLines)}}},
        AfterRunCase{"unchangedThenChanged",
                     {{"A.BAS", std::string(plainText)}, {"B.BAS", std::string(oldText)}},
                     {"A", "B"},
                     "bar",
                     'Y',
                     {{"A.BAS", std::string(plainText)},
                      {"A.OLD", std::string(plainLines)},
                      {"A.BAK", std::string(plainText)},
                      {"B.BAS", std::string(newText)},
                      {"B.OLD", std::string(newText)},
                      {"B.BAK", std::string(oldText)}}},
        AfterRunCase{"lowerCaseHostNames",
                     {{"main.bas", std::string(oldText)}, {"main.bak", "older"}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"main.bas", std::string(newText)},
                      {"main.OLD", std::string(newText)},
                      {"main.bak", std::string(oldText)}}}),
    [](const testing::TestParamInfo<AfterRunCase>& info) { return std::string(info.param.name); });

// All three names carry the directory prefix: nothing lands in the current directory.
TEST(FileRewrite, DirectoryPrefixNamesAllThreeFiles) {
    WorkDirectory work;
    resetAll();
    std::filesystem::create_directory("SRC");
    writeBytes("SRC/MAIN.BAS", std::string(oldText));
    writeBytes("MAIN.BAS", "foo in the current directory\r\n");
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    openReport(job);
    job.dirPrefix = work.dosPrefix() + "SRC\\";
    processFile(job, job.dirPrefix + "MAIN", "BAS");
    EXPECT_EQ(readBytes("SRC/MAIN.BAS"), newText);
    EXPECT_EQ(readBytes("SRC/MAIN.OLD"), newText);
    EXPECT_EQ(readBytes("SRC/MAIN.BAK"), oldText);
    EXPECT_EQ(readBytes("MAIN.BAS"), "foo in the current directory\r\n");
    EXPECT_FALSE(isThere("MAIN.OLD"));
    EXPECT_FALSE(isThere("MAIN.BAK"));
}

// A file named like its own rewrite file (extension filter OLD) gets its new text through a
// spare rewrite file, which goes once the file is done; the backup and the report are as
// for any file.
TEST(FileRewrite, FileThatIsItsOwnRewriteFile) {
    WorkDirectory work;
    resetAll();
    writeBytes("MAIN.OLD", std::string(oldText));
    writeBytes("PLAIN.OLD", std::string(plainText));
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    openReport(job);
    EXPECT_TRUE(processFile(job, "MAIN", "OLD").fileChanged);
    processFile(job, "PLAIN", "OLD");
    EXPECT_EQ(directoryContent(work.path()), (Files{{"MAIN.OLD", std::string(newText)},
                                                    {"MAIN.BAK", std::string(oldText)},
                                                    {"PLAIN.OLD", std::string(plainText)},
                                                    {"PLAIN.BAK", std::string(plainText)}}));
    std::string report = reportText();
    EXPECT_NE(report.find("MAIN.OLD                  1     4\r\n"), std::string::npos) << report;
}

// The spare name is never taken from a file that is already there.
TEST(FileRewrite, SpareRewriteNameInUseEndsTheRun) {
    WorkDirectory work;
    resetAll();
    writeBytes("MAIN.OLD", std::string(oldText));
    writeBytes(std::string("MAIN") + std::string(FileRewrite::spareRewriteExtension), "mine");
    SearchJob job = typedJob("foo", 'Y', "bar", 'N');
    openReport(job);
    try {
        processFile(job, "MAIN", "OLD");
        ADD_FAILURE() << "the run went on";
    } catch (const RunError::Failure& failure) {
        EXPECT_NE(RunError::message(failure).find("MAIN.$$$"), std::string::npos)
            << RunError::message(failure);
    }
    EXPECT_EQ(readBytes("MAIN.OLD"), oldText);
    EXPECT_EQ(readBytes("MAIN.$$$"), "mine");
}

// A file named like its own backup (extension filter BAK, backups on) is never replaced:
// its old text would be gone with no backup. The run ends at it, naming it.
TEST(FileRewrite, FileThatIsItsOwnBackup) {
    WorkDirectory work;
    resetAll();
    writeBytes("PLAIN.BAK", std::string(plainText));
    writeBytes("MAIN.BAK", std::string(oldText));
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    openReport(job);
    processFile(job, "PLAIN", "BAK");
    EXPECT_EQ(readBytes("PLAIN.BAK"), plainText);
    try {
        processFile(job, "MAIN", "BAK");
        ADD_FAILURE() << "the run went on";
    } catch (const RunError::Failure& failure) {
        EXPECT_NE(RunError::message(failure).find("MAIN.BAK"), std::string::npos)
            << RunError::message(failure);
        EXPECT_NE(RunError::message(failure).find("MAIN.OLD"), std::string::npos)
            << RunError::message(failure);
    }
    EXPECT_EQ(readBytes("MAIN.BAK"), oldText);
    EXPECT_EQ(readBytes("MAIN.OLD"), newText);
}

// Without backups such a file is rewritten like any other.
TEST(FileRewrite, BakFileWithoutBackupsIsRewritten) {
    WorkDirectory work;
    resetAll();
    writeBytes("MAIN.BAK", std::string(oldText));
    SearchJob job = typedJob("foo", 'Y', "bar", 'N');
    openReport(job);
    processFile(job, "MAIN", "BAK");
    EXPECT_EQ(directoryContent(work.path()),
              (Files{{"MAIN.BAK", std::string(newText)}, {"MAIN.OLD", std::string(newText)}}));
}

// A name that is a link to the file's own rewrite file is seen to be the same file.
TEST(FileRewrite, LinkToItsOwnRewriteFile) {
    WorkDirectory work;
    resetAll();
    writeBytes("MAIN.OLD", std::string(oldText));
    std::filesystem::create_symlink("MAIN.OLD", "MAIN.BAS");
    SearchJob job = typedJob("foo", 'Y', "bar", 'N');
    openReport(job);
    processFile(job, "MAIN", "BAS");
    EXPECT_TRUE(std::filesystem::is_symlink("MAIN.BAS"));
    EXPECT_EQ(readBytes("MAIN.OLD"), newText);
    EXPECT_FALSE(isThere("MAIN.$$$"));
}

// A file that another program changes after begin looked at it is not replaced: that
// program's text stays as it left it, the run ends naming the file and the rewrite file,
// and no backup is made of a text that is no longer the one from before the run.
TEST(FileRewrite, FileChangedByAnotherProgramIsNotReplaced) {
    struct Case {
        const char* name;
        void (*change)();
        bool fileLeft;
    };
    const Case cases[] = {
        {"rewritten in place", [] { writeBytes("MAIN.BAS", "theirs foo\r\n"); }, true},
        {"replaced by a rename",
         [] {
             writeBytes("MAIN.NEW", "theirs foo\r\n");
             std::filesystem::rename("MAIN.NEW", "MAIN.BAS");
         },
         true},
        {"cut short", [] { std::filesystem::resize_file("MAIN.BAS", 3); }, true},
        {"removed", [] { std::filesystem::remove("MAIN.BAS"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDirectory work;
        resetAll();
        writeBytes("MAIN.BAS", std::string(oldText));
        SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
        FileRewrite::begin(job, "MAIN", "MAIN.BAS");
        FileRewrite::writeLine("one bar", "\r\n");
        const RunFile file{"MAIN", "MAIN.BAS", true};
        // Far enough from begin that the change lands in another tick of the file system's
        // clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change();
        const std::string after = c.fileLeft ? readBytes("MAIN.BAS") : "";
        try {
            FileRewrite::commit(file);
            ADD_FAILURE() << "the file was replaced";
        } catch (const RunError::Failure& failure) {
            EXPECT_EQ(RunError::message(failure),
                      "File changed while it was read: MAIN.BAS (left as it is; "
                      "the new text is in MAIN.OLD)");
        }
        EXPECT_EQ(isThere("MAIN.BAS"), c.fileLeft);
        if (c.fileLeft) {
            EXPECT_EQ(readBytes("MAIN.BAS"), after);
        }
        EXPECT_EQ(readBytes("MAIN.OLD"), "one bar\r\n");
        EXPECT_FALSE(isThere("MAIN.BAK"));
    }
}

} // namespace

namespace {

// A replace made to fail at each write in turn, with and without a backup: the failure is
// a full disk naming a file of the replace, the file holds its old text or its new text,
// the backup (when made) the old one, and no temporary file is left beside them.
TEST(FileRewrite, ReplaceFailingAtEachWriteLeavesOldOrNewText) {
    for (const char keepBackups : {'N', 'Y'}) {
        for (long long allowed = 0;; ++allowed) {
            SCOPED_TRACE(std::string("backups ") + keepBackups + ", " + std::to_string(allowed) +
                         " bytes written");
            WorkDirectory work;
            resetAll();
            writeBytes("MAIN.BAS", std::string(oldText));
            SearchJob job = typedJob("foo", 'Y', "bar", keepBackups);
            openReport(job);
            ::Files::failWritesAfter(allowed);
            bool failed = false;
            try {
                processFile(job, "MAIN", "BAS");
                ::Files::closeAll();
            } catch (const RunError::Failure& failure) {
                failed = true;
                EXPECT_EQ(failure.kind, RunError::Kind::diskFull) << RunError::message(failure);
                EXPECT_TRUE(failure.name == "MAIN.OLD" || failure.name == "MAIN.BAS" ||
                            failure.name == "MAIN.BAK" || failure.name == "report")
                    << failure.name;
                try {
                    ::Files::closeAll();
                } catch (const RunError::Failure&) {
                }
            }
            ::Files::failWritesAfter(-1);
            const auto content = directoryContent(work.path());
            ASSERT_TRUE(content.count("MAIN.BAS"));
            const std::string text = content.at("MAIN.BAS");
            EXPECT_TRUE(text == oldText || text == newText) << text;
            for (const auto& [name, bytes] : content) {
                EXPECT_TRUE(name == "MAIN.BAS" || name == "MAIN.OLD" || name == "MAIN.BAK")
                    << "left: " << name;
                if (name == "MAIN.BAK") {
                    EXPECT_EQ(bytes, oldText);
                }
            }
            if (!failed) {
                EXPECT_EQ(text, newText);
                break;
            }
            ASSERT_LT(allowed, 1000) << "the replace never succeeds";
        }
    }
}

} // namespace
