/*
 * Runs FileCopy::copy on real files in a scratch directory and reads the bytes back from disk. The
 * rule behind the tests is that a target ends up with its old content or the complete new one,
 * whether the copy succeeds, is refused, runs out of space or is killed. Where a copy returns or
 * raises an error, the tests also look for leftover dot-named files. The fixture clears the name
 * cache before each test and lifts the write limit after it, so that neither carries over.
 */
#include "platform/FileCopy.h"

#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/RunError.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An empty result means no failure was raised, so comparing with a message also catches a copy
// that wrongly succeeds.
template <typename Body>
std::string failureOf(Body body) {
    try {
        body();
    } catch (const RunError::Failure& failure) {
        return failure.message;
    }
    return "";
}

// The names in the directory that a copy may have left behind.
std::vector<std::string> hiddenNames(const std::string& directory) {
    std::vector<std::string> names;
    // The iterator skips "." and "..", and does not descend, so each directory has to be checked
    // by itself.
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override { DosNames::forgetCache(); }
    void TearDown() override { Files::failWritesAfter(-1); }
    TempDirectory scratch;
};

TEST_F(FileCopyTest, ReplacesTheContentAndKeepsThePermissionBits) {
    scratch.write("main.bas", "old text\r\n");
    scratch.write("main.old", "new\r\ntext\r\n");
    fs::permissions(scratch.pathOf("main.bas"), fs::perms(0640));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "MAIN.BAS"), FileCopy::Outcome::copied);
    EXPECT_EQ(scratch.read("main.bas"), "new\r\ntext\r\n");
    EXPECT_EQ(fs::status(scratch.pathOf("main.bas")).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, MakesAMissingTargetWithTheSpellingGiven) {
    // The length 8 is needed because of the zero byte: a plain literal would end after "bytes".
    scratch.write("main.bas", std::string("bytes\0\x1a\r", 8));
    EXPECT_EQ(FileCopy::copy("MAIN.BAS", "Main.Bak"), FileCopy::Outcome::copied);
    EXPECT_EQ(scratch.read("Main.Bak"), std::string("bytes\0\x1a\r", 8));
}

TEST_F(FileCopyTest, AMissingSourceCopiesNothing) {
    scratch.write("main.bak", "earlier backup");
    EXPECT_EQ(FileCopy::copy("MAIN.BAS", "MAIN.BAK"), FileCopy::Outcome::sourceMissing);
    EXPECT_EQ(FileCopy::copy("NODIR\\MAIN.BAS", "MAIN.BAK"), FileCopy::Outcome::sourceMissing);
    EXPECT_EQ(scratch.read("main.bak"), "earlier backup");
}

TEST_F(FileCopyTest, ASymbolicLinkStaysALinkAndItsTargetGetsTheText) {
    scratch.write("real/main.bas", "old");
    scratch.write("main.old", "new");
    // The link's text is relative to its own directory. Renaming a new file over main.bas would
    // replace the link and leave real/main.bas old.
    fs::create_symlink("real/main.bas", scratch.pathOf("main.bas"));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "MAIN.BAS"), FileCopy::Outcome::copied);
    EXPECT_TRUE(fs::is_symlink(scratch.pathOf("main.bas")));
    EXPECT_EQ(scratch.read("real/main.bas"), "new");
    EXPECT_TRUE(hiddenNames(scratch.pathOf("real")).empty());
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, CopyingAFileOntoItselfLeavesItWhole) {
    scratch.write("main.old", "the only copy");
    // Two names for one file, so comparing names cannot reveal it; emptying the target before
    // reading would destroy the source as well.
    fs::create_hard_link(scratch.pathOf("main.old"), scratch.pathOf("other.old"));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "main.old"), FileCopy::Outcome::copied);
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "OTHER.OLD"), FileCopy::Outcome::copied);
    EXPECT_EQ(scratch.read("main.old"), "the only copy");
}

TEST_F(FileCopyTest, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    scratch.write("main.bas", "old text");
    scratch.write("main.old", std::string(100000, 'n'));
    // The limit is far below the 100000 bytes to be copied, so the failure comes with the copy
    // under way.
    Files::failWritesAfter(5000);
    EXPECT_EQ(failureOf([] { FileCopy::copy("MAIN.OLD", "MAIN.BAS"); }), "Disk full: MAIN.BAS");
    EXPECT_EQ(scratch.read("main.bas"), "old text");
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, ATargetOrDirectoryThatMayNotBeWrittenIsRefusedAndKept) {
    // The first pass protects the target itself, the second the directory that holds it.
    for (const std::string protectedName : {"dir/main.bas", "dir"}) {
        scratch.write("dir/main.bas", "old text");
        scratch.write("main.old", "new text");
        if (!scratch.makeUnwritable(protectedName)) {
            GTEST_SKIP() << "cannot make a file unwritable here (no immutable attribute)";
        }
        const std::string failure = failureOf([] { FileCopy::copy("MAIN.OLD", "DIR\\MAIN.BAS"); });
        // Protection is lifted before the checks because the next pass writes dir/main.bas again.
        scratch.makeWritable(protectedName);
        EXPECT_EQ(failure, "Permission denied: DIR\\MAIN.BAS") << protectedName;
        EXPECT_EQ(scratch.read("dir/main.bas"), "old text") << protectedName;
        EXPECT_TRUE(hiddenNames(scratch.pathOf("dir")).empty()) << protectedName;
    }
}

TEST_F(FileCopyTest, ACopyKilledMidwayLeavesTheTargetOldOrNew) {
    // The texts differ in letter and in size (8 and 32 MiB), so a partial or mixed target equals
    // neither.
    const std::string oldText(8 << 20, 'o');
    const std::string newText(32 << 20, 'n');
    scratch.write("big.bas", oldText);
    scratch.write("big.old", newText);
    for (int delay : {0, 2000, 20000, 60000}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves through _exit, which skips destructors; otherwise its copy of the
            // fixture could clean up the directory the parent still uses.
            FileCopy::copy("BIG.OLD", "BIG.BAS");
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delay));
        ::kill(child, SIGKILL);
        // Waiting makes sure the child is gone before the target is read. The status is ignored,
        // as the child may have finished before the signal.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = scratch.read("big.bas");
        EXPECT_TRUE(now == oldText || now == newText) << "after " << delay << " us: " << now.size() << " bytes";
    }
}

} // namespace
