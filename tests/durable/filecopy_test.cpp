/*
 * Exercises FileCopy::copy on real files in a scratch directory. A test writes its files under
 * lower-case names, copies them by names in another case or with a backslash, and then checks the
 * returned kind (and the name where it matters), the target's bytes and often that no dot-file
 * stayed behind. Disk faults and changes by another program come from scoped HostFaults objects,
 * which must be alive before the copy starts. The last test also hands the copy a state noted
 * earlier with stateOf, which the target must still match.
 */
#include "durable/FileCopy.h"
#include "durable/FileReplace.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "support/FileClock.h"
#include "support/HostFaults.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The names in the directory that a copy may have left behind.
std::vector<std::string> hiddenNames(const std::string& directory) {
    // Lists one directory without descending into it, so a test whose target lies in a
    // subdirectory asks about that directory by itself.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// Makes a change once, at the end of the first step of the next copy between host files:
// while the copy is going on, at a point known to have read some of the source.
using DuringCopy = HostFaults::AfterFirstCopyStep;

// Truncates and refills the existing file instead of putting a new one in its place, so a copy
// that already has the source open meets the changed bytes.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A failure as kind and name, for comparing in one go.
std::pair<FileReplace::Kind, std::string> failure(const FileReplace::Result& result) {
    return {result.kind, result.name};
}

using Kind = FileReplace::Kind;

class FileCopyTest : public ::testing::Test {
  protected:
    TempDirectory scratch;
};

TEST_F(FileCopyTest, ReplacesTheContentAndKeepsThePermissionBits) {
    scratch.write("main.bas", "old text\r\n");
    scratch.write("main.old", "new\r\ntext\r\n");
    // Only the target gets 0640; the source keeps the mode it was made with, so the check below is
    // on the target's own bits.
    fs::permissions(scratch.pathOf("main.bas"), fs::perms(0640));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "MAIN.BAS").kind, Kind::none);
    EXPECT_EQ(scratch.read("main.bas"), "new\r\ntext\r\n");
    EXPECT_EQ(fs::status(scratch.pathOf("main.bas")).permissions() & fs::perms::all,
              fs::perms(0640));
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, MakesAMissingTargetWithTheSpellingGiven) {
    // The length is given because the NUL would end a plain C string: five letters, NUL, 0x1A and
    // a carriage return make 8 bytes, all of which must arrive.
    scratch.write("main.bas", std::string("bytes\0\x1a\r", 8));
    EXPECT_EQ(FileCopy::copy("MAIN.BAS", "Main.Bak").kind, Kind::none);
    EXPECT_EQ(scratch.read("Main.Bak"), std::string("bytes\0\x1a\r", 8));
}

TEST_F(FileCopyTest, AMissingSourceCopiesNothing) {
    scratch.write("main.bak", "earlier backup");
    EXPECT_EQ(FileCopy::copy("MAIN.BAS", "MAIN.BAK").kind, Kind::sourceMissing);
    // A missing directory on the way to the source gives the same kind as a missing file.
    EXPECT_EQ(FileCopy::copy("NODIR\\MAIN.BAS", "MAIN.BAK").kind, Kind::sourceMissing);
    EXPECT_EQ(scratch.read("main.bak"), "earlier backup");
}

TEST_F(FileCopyTest, ASymbolicLinkStaysALinkAndItsTargetGetsTheText) {
    scratch.write("real/main.bas", "old");
    scratch.write("main.old", "new");
    fs::create_symlink("real/main.bas", scratch.pathOf("main.bas"));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "MAIN.BAS").kind, Kind::none);
    EXPECT_TRUE(fs::is_symlink(scratch.pathOf("main.bas")));
    EXPECT_EQ(scratch.read("real/main.bas"), "new");
    // Both the link's directory and that of the file it leads to are searched, as a leftover could
    // lie in either.
    EXPECT_TRUE(hiddenNames(scratch.pathOf("real")).empty());
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, CopyingAFileOntoItselfLeavesItWhole) {
    scratch.write("main.old", "the only copy");
    // A hard link has a different name but is the same file, so comparing names could not tell
    // that source and target are one; emptying the target first would lose the text.
    fs::create_hard_link(scratch.pathOf("main.old"), scratch.pathOf("other.old"));
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "main.old").kind, Kind::none);
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "OTHER.OLD").kind, Kind::none);
    EXPECT_EQ(scratch.read("main.old"), "the only copy");
}

TEST_F(FileCopyTest, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    scratch.write("main.bas", "old text");
    // 100000 bytes against a limit of 5000 make the write fail with part of the text already out.
    // The failure names the target, not the source.
    scratch.write("main.old", std::string(100000, 'n'));
    const HostFaults::FailWritesAfter fault(5000);
    EXPECT_EQ(failure(FileCopy::copy("MAIN.OLD", "MAIN.BAS")),
              std::pair(Kind::diskFull, std::string("MAIN.BAS")));
    EXPECT_EQ(scratch.read("main.bas"), "old text");
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST_F(FileCopyTest, ATargetOrDirectoryThatMayNotBeWrittenIsRefusedAndKept) {
    // First the file itself is protected, then only the directory holding it; either must be
    // refused, with the target's name as the caller spelled it.
    for (const std::string protectedName : {"dir/main.bas", "dir"}) {
        scratch.write("dir/main.bas", "old text");
        scratch.write("main.old", "new text");
        SKIP_UNLESS(scratch.makeUnwritable(protectedName),
                    "cannot make a file unwritable here (no immutable attribute)");
        const FileReplace::Result copied = FileCopy::copy("MAIN.OLD", "DIR\\MAIN.BAS");
        // Lifted before the checks, and needed by the next round, which writes dir/main.bas again.
        scratch.makeWritable(protectedName);
        EXPECT_EQ(failure(copied), std::pair(Kind::permissionDenied, std::string("DIR\\MAIN.BAS")))
            << protectedName;
        EXPECT_EQ(scratch.read("dir/main.bas"), "old text") << protectedName;
        EXPECT_TRUE(hiddenNames(scratch.pathOf("dir")).empty()) << protectedName;
    }
}

// A source that another program cuts short, rewrites or adds to while it is copied is no
// copy at all: the run ends naming it, and the target and the directory are as before.
TEST_F(FileCopyTest, ASourceChangedWhileItIsCopiedLeavesTheTargetAsItWas) {
    // 32 MiB (33554432 bytes), large enough that a change made after the first step can still fall
    // within the copy.
    const std::string newText(32 << 20, 'n');
    // Equal in length to the first text, so the size alone cannot give the rewrite away.
    const std::string otherText(newText.size(), 'x');
    struct Case {
        const char* name;
        std::function<void(const std::string& source)> change;
    };
    const Case cases[] = {
        {"cut short", [](const std::string& source) { fs::resize_file(source, 4096); }},
        {"rewritten, same size",
         [&otherText](const std::string& source) { writeFile(source, otherText); }},
        {"added to",
         [](const std::string& source) {
             // The temporary stream is closed at the end of this statement, so the added bytes are
             // in the file before the copy goes on.
             std::ofstream(source, std::ios::binary | std::ios::app) << "more";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.write("big.bas", "the old text");
        scratch.write("big.old", newText);
        const std::string source = scratch.pathOf("big.old");
        DuringCopy other([&] { c.change(source); });
        const FileReplace::Result copied = FileCopy::copy("BIG.OLD", "BIG.BAS");
        // Without this, a change that never ran would show up only as a puzzling mismatch below.
        ASSERT_TRUE(other.made()) << "the source was never copied";
        EXPECT_EQ(failure(copied), std::pair(Kind::changedWhileCopied, std::string("BIG.OLD")));
        const std::string target = scratch.read("big.bas");
        // Compared inside EXPECT_TRUE so that a failure prints a size and not megabytes of text.
        EXPECT_TRUE(target == "the old text") << target.size() << " bytes";
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
    }
}

// A copy told what state its target must still be in replaces it only then: a target that
// another program changed since, before the copy or during it, keeps that program's text.
TEST_F(FileCopyTest, ATargetChangedSinceItWasLookedAtIsKept) {
    struct Case {
        const char* name;
        bool duringCopy; // the change is made while the source is read, else before the copy
        std::function<void(TempDirectory& scratch)> change;
        std::string left; // what the target holds afterwards ("" for no target)
    };
    const Case cases[] = {
        {"rewritten in place", false, [](TempDirectory& d) { d.write("main.bas", "theirs"); },
         "theirs"},
        {"replaced by a rename", false,
         [](TempDirectory& d) {
             // The same eight bytes as before under a new file: neither text nor length differs
             // from the noted state, yet the copy must refuse.
             d.write("main.new", "old text");
             fs::rename(d.pathOf("main.new"), d.pathOf("main.bas"));
         },
         "old text"},
        {"removed", false, [](TempDirectory& d) { fs::remove(d.pathOf("main.bas")); }, ""},
        {"permissions changed", false,
         [](TempDirectory& d) { fs::permissions(d.pathOf("main.bas"), fs::perms(0600)); },
         "old text"},
        {"rewritten during the copy", true, [](TempDirectory& d) { d.write("main.bas", "theirs"); },
         "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the file changed or gone; removing a missing file is no
        // error here.
        fs::remove(scratch.pathOf("main.bas"));
        scratch.write("main.bas", "old text");
        // A fixed starting mode makes the later 0600 a real change whatever the umask.
        fs::permissions(scratch.pathOf("main.bas"), fs::perms(0644));
        scratch.write("main.old", std::string(8 << 20, 'n'));
        const FileCopy::State noted = FileCopy::stateOf("MAIN.BAS");
        ASSERT_TRUE(noted.exists);
        FileReplace::Result copied;
        if (c.duringCopy) {
            DuringCopy other([&] { c.change(scratch); });
            copied = FileCopy::copy("MAIN.OLD", "MAIN.BAS", &noted);
            ASSERT_TRUE(other.made());
        } else {
            // A change made within the same tick of the file clock could carry the timestamp
            // already noted, so the test waits for the next one first.
            FileClock::waitForNextTick(scratch.pathOf("main.bas"));
            c.change(scratch);
            copied = FileCopy::copy("MAIN.OLD", "MAIN.BAS", &noted);
        }
        EXPECT_EQ(failure(copied), std::pair(Kind::changedWhileRead, std::string("MAIN.BAS")));
        // For the removed case the copy must not make the target anew.
        if (c.left.empty()) {
            EXPECT_FALSE(scratch.exists("main.bas"));
        } else {
            const std::string target = scratch.read("main.bas");
            EXPECT_TRUE(target == c.left) << target.size() << " bytes";
        }
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
    }
    // Unchanged, it is replaced as ever.
    scratch.write("main.bas", "old text");
    // The source is still the 8 MiB text of the last round. The state is noted under one spelling
    // and used under another, which must still count as the same file.
    const FileCopy::State noted = FileCopy::stateOf("main.bas");
    EXPECT_EQ(FileCopy::copy("MAIN.OLD", "MAIN.BAS", &noted).kind, Kind::none);
    EXPECT_TRUE(scratch.read("main.bas") == std::string(8 << 20, 'n'));
    EXPECT_FALSE(FileCopy::stateOf("MISSING.BAS").exists);
    // The device name NUL counts as no existing file, just like a missing name.
    EXPECT_FALSE(FileCopy::stateOf("NUL").exists);
}

} // namespace
