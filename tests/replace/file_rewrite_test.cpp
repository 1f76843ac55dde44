// The files a replacement run leaves: each case sets up a directory, processes its files as
// the run does and compares every file that should exist, byte for byte.
#include "RewriteHarness.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "text/HitList.h"

#include "support/FileClock.h"
#include "support/HostFaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace RewriteHarness;

using Files = std::map<std::string, std::string>;

// Lines with CR LF ends, lone line feeds and no end on the last line: the new text
// holds every line with the end it had, changed or not, and only the replaced text differs.
constexpr std::string_view oldText = "one foo\r\ntwo\nthree\r\nlast foo";
constexpr std::string_view newText = "one bar\r\ntwo\nthree\r\nlast bar";
constexpr std::string_view plainText = "no hit\nhere\r\nend";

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
        const auto type = entry.symlink_status().type();
        if (name == "report") {
            continue;
        }
        // What is no regular file is shown for what it is, never read.
        content[name] = type == std::filesystem::file_type::symlink
                            ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                        : type == std::filesystem::file_type::regular   ? readBytes(entry.path())
                        : type == std::filesystem::file_type::directory ? ""
                                                                        : "<not a file>";
    }
    return content;
}

TEST_P(AfterRun, LeavesExactlyTheseFiles) {
    const AfterRunCase& c = GetParam();
    WorkDirectory work;
    for (const auto& [name, bytes] : c.before) {
        writeBytes(work.at(name), bytes);
    }
    SearchJob job = typedJob("foo", 'Y', c.replacement, c.keepBackups);
    work.openReport(job);
    for (const std::string& base : c.bases) {
        work.processFile(job, base, "BAS");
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
                     {{"MAIN.BAS", std::string(newText)}, {"MAIN.BAS.BAK", std::string(oldText)}}},
        // Not touched at all: no backup, no rewrite file.
        AfterRunCase{"unchangedWithBackup",
                     {{"MAIN.BAS", std::string(plainText)}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"MAIN.BAS", std::string(plainText)}}},
        AfterRunCase{"changedNoBackup",
                     {{"MAIN.BAS", std::string(oldText)}},
                     {"MAIN"},
                     "bar",
                     'N',
                     {{"MAIN.BAS", std::string(newText)}}},
        AfterRunCase{"unchangedNoBackup",
                     {{"MAIN.BAS", std::string(plainText)}},
                     {"MAIN"},
                     "bar",
                     'N',
                     {{"MAIN.BAS", std::string(plainText)}}},
        AfterRunCase{"searchOnly",
                     {{"MAIN.BAS", std::string(oldText)}},
                     {"MAIN"},
                     "",
                     'Y',
                     {{"MAIN.BAS", std::string(oldText)}}},
        // The backup is replaced; the old system's rewrite and backup names are no names of
        // this one's, and stay as they are.
        AfterRunCase{"staleBackupOverwrittenOldNamesLeft",
                     {{"MAIN.BAS", std::string(oldText)},
                      {"MAIN.OLD", "stale rewrite"},
                      {"MAIN.BAK", "stale base-name backup"},
                      {"MAIN.BAS.BAK", "stale backup, longer than the old text will be......"}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"MAIN.BAS", std::string(newText)},
                      {"MAIN.OLD", "stale rewrite"},
                      {"MAIN.BAK", "stale base-name backup"},
                      {"MAIN.BAS.BAK", std::string(oldText)}}},
        AfterRunCase{"ctrlZInShortRecord",
                     {{"Z.BAS", "a foo\r\nb\x1a rest foo\r\n"}},
                     {"Z"},
                     "bar",
                     'N',
                     {{"Z.BAS", "a bar\r\nb\x1a rest foo\r\n"}}},
        AfterRunCase{"twoFilesFlagNotCarried",
                     {{"A.BAS", std::string(oldText)}, {"B.BAS", std::string(plainText)}},
                     {"A", "B"},
                     "bar",
                     'N',
                     {{"A.BAS", std::string(newText)}, {"B.BAS", std::string(plainText)}}},
        AfterRunCase{"unchangedThenChanged",
                     {{"A.BAS", std::string(plainText)}, {"B.BAS", std::string(oldText)}},
                     {"A", "B"},
                     "bar",
                     'Y',
                     {{"A.BAS", std::string(plainText)},
                      {"B.BAS", std::string(newText)},
                      {"B.BAS.BAK", std::string(oldText)}}},
        // The backup keeps the host's spelling of the file's name.
        AfterRunCase{"lowerCaseHostNames",
                     {{"main.bas", std::string(oldText)}, {"main.bak", "older"}},
                     {"MAIN"},
                     "bar",
                     'Y',
                     {{"main.bas", std::string(newText)},
                      {"main.bak", "older"},
                      {"main.bas.BAK", std::string(oldText)}}}),
    [](const testing::TestParamInfo<AfterRunCase>& info) { return std::string(info.param.name); });

// The backup lies beside the file, in the directory the prefix names: nothing lands in the
// current directory.
TEST(FileRewrite, DirectoryPrefixPlacesTheBackup) {
    WorkDirectory work;
    std::filesystem::create_directory(work.at("SRC"));
    writeBytes(work.at("SRC/MAIN.BAS"), std::string(oldText));
    writeBytes(work.at("MAIN.BAS"), "foo in the current directory\r\n");
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    work.openReport(job);
    job.dirPrefix = work.dosPrefix() + "SRC\\";
    work.processFile(job, job.dirPrefix + "MAIN", "BAS");
    EXPECT_EQ(directoryContent(work.path() / "SRC"),
              (Files{{"MAIN.BAS", std::string(newText)}, {"MAIN.BAS.BAK", std::string(oldText)}}));
    EXPECT_EQ(directoryContent(work.path()),
              (Files{{"MAIN.BAS", "foo in the current directory\r\n"}, {"SRC", ""}}));
}

// Files named like the old system's rewrite files or backups are files like any other: their
// new text needs no spare name, and the backup is their whole name and .BAK.
TEST(FileRewrite, FilesNamedLikeOldRewritesAndBackups) {
    for (const char* extension : {"OLD", "BAK"}) {
        SCOPED_TRACE(extension);
        WorkDirectory work;
        const std::string main = std::string("MAIN.") + extension;
        const std::string plain = std::string("PLAIN.") + extension;
        writeBytes(work.at(main), std::string(oldText));
        writeBytes(work.at(plain), std::string(plainText));
        SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
        work.openReport(job);
        EXPECT_TRUE(work.processFile(job, "MAIN", extension).fileChanged);
        work.processFile(job, "PLAIN", extension);
        EXPECT_EQ(directoryContent(work.path()), (Files{{main, std::string(newText)},
                                                        {main + ".BAK", std::string(oldText)},
                                                        {plain, std::string(plainText)}}));
        // The report shows the file by the name typed for it; one longer than the name column
        // is followed by the line numbers' fields at once.
        const std::string shown = work.typed(main);
        ASSERT_GE(shown.size(), static_cast<std::size_t>(HitList::nameColumnWidth));
        const std::string report = work.reportText();
        EXPECT_NE(report.find(shown + "     1     4\n"), std::string::npos) << report;
    }
}

// A backup name that is anything but a regular file ends the run before the file is touched,
// and nothing is written through it: a link's target, a directory's content, a FIFO stay.
TEST(FileRewrite, BackupNameThatIsNoRegularFileEndsTheRun) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path& directory);
    };
    const Case cases[] = {
        {"link to another file",
         [](const std::filesystem::path& directory) {
             writeBytes(directory / "victim.txt", "theirs");
             std::filesystem::create_symlink("victim.txt", directory / "MAIN.BAS.BAK");
         }},
        {"dangling link",
         [](const std::filesystem::path& directory) {
             std::filesystem::create_symlink("nowhere.txt", directory / "MAIN.BAS.BAK");
         }},
        {"directory",
         [](const std::filesystem::path& directory) {
             std::filesystem::create_directory(directory / "MAIN.BAS.BAK");
         }},
        {"FIFO",
         [](const std::filesystem::path& directory) {
             ASSERT_EQ(::mkfifo((directory / "MAIN.BAS.BAK").c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDirectory work;
        writeBytes(work.at("MAIN.BAS"), std::string(oldText));
        c.make(work.path());
        const auto before = directoryContent(work.path());
        const auto linkBefore = std::filesystem::symlink_status(work.at("MAIN.BAS.BAK")).type();
        SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
        work.openReport(job);
        try {
            work.processFile(job, "MAIN", "BAS");
            ADD_FAILURE() << "the run went on";
        } catch (const RunError::Failure& failure) {
            EXPECT_EQ(RunError::message(failure), "File exists: " + work.typed("MAIN.BAS.BAK") +
                                                      " (" + work.typed("MAIN.BAS") +
                                                      " unchanged)");
        }
        EXPECT_EQ(std::filesystem::symlink_status(work.at("MAIN.BAS.BAK")).type(), linkBefore);
        EXPECT_FALSE(isThere(work.at("nowhere.txt")));
        EXPECT_EQ(directoryContent(work.path()), before);
    }
}

// A backup name that is a second name of the file itself would be the file: the run ends
// before either is touched.
TEST(FileRewrite, BackupNameThatIsTheFileItselfEndsTheRun) {
    WorkDirectory work;
    writeBytes(work.at("MAIN.BAS"), std::string(oldText));
    std::filesystem::create_hard_link(work.at("MAIN.BAS"), work.at("MAIN.BAS.BAK"));
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    work.openReport(job);
    try {
        work.processFile(job, "MAIN", "BAS");
        ADD_FAILURE() << "the run went on";
    } catch (const RunError::Failure& failure) {
        EXPECT_EQ(failure.kind, RunError::Kind::noBackupPossible) << RunError::message(failure);
        EXPECT_EQ(failure.name, work.typed("MAIN.BAS.BAK"));
    }
    EXPECT_EQ(readBytes(work.at("MAIN.BAS")), oldText);
    EXPECT_TRUE(std::filesystem::equivalent(work.at("MAIN.BAS"), work.at("MAIN.BAS.BAK")));
}

// A backup is the file's, not the run's: its mode, and not the umask's, also for a file that
// only its owner may read, and whatever mode an earlier backup had.
TEST(FileRewrite, BackupHasTheFilesMode) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        WorkDirectory work;
        writeBytes(work.at("MAIN.BAS"), std::string(oldText));
        ::chmod(work.at("MAIN.BAS").c_str(), mode);
        writeBytes(work.at("MAIN.BAS.BAK"), "an earlier backup");
        ::chmod(work.at("MAIN.BAS.BAK").c_str(), 0644);
        SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
        work.openReport(job);
        work.processFile(job, "MAIN", "BAS");
        struct stat backup {};
        ASSERT_EQ(::lstat(work.at("MAIN.BAS.BAK").c_str(), &backup), 0);
        EXPECT_EQ(backup.st_mode & 07777, mode);
        EXPECT_EQ(readBytes(work.at("MAIN.BAS.BAK")), oldText);
    }
}

// A file that another program changes after begin looked at it is not replaced: that
// program's text stays as it left it, the run ends naming the file,
// and no backup is made of a text that is no longer the one from before the run.
TEST(FileRewrite, FileChangedByAnotherProgramIsNotReplaced) {
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& directory);
        bool fileLeft;
    };
    const Case cases[] = {
        {"rewritten in place",
         [](const std::filesystem::path& directory) {
             writeBytes(directory / "MAIN.BAS", "theirs foo\r\n");
         },
         true},
        {"replaced by a rename",
         [](const std::filesystem::path& directory) {
             writeBytes(directory / "MAIN.NEW", "theirs foo\r\n");
             std::filesystem::rename(directory / "MAIN.NEW", directory / "MAIN.BAS");
         },
         true},
        {"cut short",
         [](const std::filesystem::path& directory) {
             std::filesystem::resize_file(directory / "MAIN.BAS", 3);
         },
         true},
        {"removed",
         [](const std::filesystem::path& directory) {
             std::filesystem::remove(directory / "MAIN.BAS");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDirectory work;
        writeBytes(work.at("MAIN.BAS"), std::string(oldText));
        SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
        FileRewrite rewrite;
        const std::string name = work.typed("MAIN.BAS");
        rewrite.begin(job, name);
        rewrite.writeLine("one bar", "\r\n");
        const RunFile file{name, true};
        FileClock::waitForNextTick(name);
        c.change(work.path());
        const std::string after = c.fileLeft ? readBytes(work.at("MAIN.BAS")) : "";
        try {
            (void)rewrite.commit(file);
            ADD_FAILURE() << "the file was replaced";
        } catch (const RunError::Failure& failure) {
            EXPECT_EQ(RunError::message(failure),
                      "File changed while it was read: " + name + " (left as it is)");
        }
        EXPECT_EQ(isThere(work.at("MAIN.BAS")), c.fileLeft);
        if (c.fileLeft) {
            EXPECT_EQ(readBytes(work.at("MAIN.BAS")), after);
        }
        EXPECT_FALSE(isThere(work.at("MAIN.OLD")));
        EXPECT_FALSE(isThere(work.at("MAIN.BAS.BAK")));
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
            writeBytes(work.at("MAIN.BAS"), std::string(oldText));
            SearchJob job = typedJob("foo", 'Y', "bar", keepBackups);
            work.openReport(job);
            std::optional<HostFaults::FailWritesAfter> fault(std::in_place, allowed);
            bool failed = false;
            try {
                work.processFile(job, "MAIN", "BAS");
                work.closeFiles();
            } catch (const RunError::Failure& failure) {
                failed = true;
                EXPECT_EQ(failure.kind, RunError::Kind::diskFull) << RunError::message(failure);
                EXPECT_TRUE(failure.name == work.typed("MAIN.BAS") ||
                            failure.name == work.typed("MAIN.BAS.BAK") ||
                            failure.name == work.typed("report"))
                    << failure.name;
                try {
                    work.closeFiles();
                } catch (const RunError::Failure&) {
                }
            }
            fault.reset();
            const auto content = directoryContent(work.path());
            ASSERT_TRUE(content.count("MAIN.BAS"));
            const std::string text = content.at("MAIN.BAS");
            EXPECT_TRUE(text == oldText || text == newText) << text;
            for (const auto& [name, bytes] : content) {
                EXPECT_TRUE(name == "MAIN.BAS" || name == "MAIN.BAS.BAK") << "left: " << name;
                if (name == "MAIN.BAS.BAK") {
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
