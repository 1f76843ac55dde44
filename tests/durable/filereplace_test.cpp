// The file-replace primitive on real files: what the user set on a file survives it (owner,
// group, extended attributes, ACLs, hard links), a file that may only be read is refused
// even for root, and a replace killed or failing at any point leaves the target old or new
// and no temporary file (a stale one of ours is removed by the next copy).
#include "durable/FileCopy.h"
#include "durable/FileReplace.h"
#include "durable/KeptCopy.h"
#include "files/Files.h"
#include "support/HostFaults.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using FileReplace::Kind;

std::vector<std::string> hiddenNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// Runs a shell command of the test's own (the acl tools); its output.
std::string shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return output;
}

FileReplace::Result replaceWith(std::string_view target, const std::string& bytes,
                                const FileReplace::State* expected = nullptr,
                                std::string_view kept = {}) {
    return FileReplace::replace(
        {target, expected, kept},
        [&bytes](const FileReplace::Output& output) { return output.write(bytes); });
}

class FileReplaceTest : public ::testing::Test {
  protected:
    TempDirectory scratch;
};

// The names the replaces link into a directory while a LinkedNames lives (the kept copies
// among them).
std::vector<std::string> linkedNames;
int recordingLinkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                    int flags) {
    const int linked = SystemCalls::host().linkat(fromDirectory, from, toDirectory, to, flags);
    if (linked == 0) {
        linkedNames.emplace_back(to);
    }
    return linked;
}
struct LinkedNames {
    LinkedNames() { linkedNames.clear(); }
    bool has(const std::string& name) const {
        return std::find(linkedNames.begin(), linkedNames.end(), name) != linkedNames.end();
    }
    SystemCalls::Replaced<decltype(SystemCalls::Table::linkat)> linkat{SystemCalls::calls.linkat,
                                                                       recordingLinkat};
};

TEST_F(FileReplaceTest, OwnerGroupExtendedAttributesAndAclsSurvive) {
    scratch.write("main.bas", "old");
    const std::string path = scratch.pathOf("main.bas");
    SKIP_UNLESS(::setxattr(path.c_str(), "user.note", "kept", 4, 0) == 0,
                "the file system here has no user extended attributes");
    SKIP_UNLESS(shell("setfacl -m u:4242:rw- '" + path + "' 2>&1 && echo ok") == "ok\n",
                "no ACLs here (setfacl from the acl package, and a file system with ACLs)");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 5432), 0);
    }
    const std::string aclBefore = shell("getfacl -cp '" + path + "'");
    ASSERT_NE(aclBefore.find("user:4242:rw-"), std::string::npos) << aclBefore;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
        if (named) {
            noUnnamed.emplace();
        }
        struct stat replaced {};
        ASSERT_EQ(::stat(path.c_str(), &replaced), 0);
        ASSERT_TRUE(replaceWith("MAIN.BAS", named ? "new 2" : "new 1").ok());
        EXPECT_EQ(scratch.read("main.bas"), named ? "new 2" : "new 1");
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, replaced.st_ino) << "replaced by a rename, not written in place";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        char value[16] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_EQ(std::string(value), "kept");
        EXPECT_EQ(shell("getfacl -cp '" + path + "'"), aclBefore);
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
    }
    SKIP_UNLESS(root, "not root: the owner could not be set to another user");
}

// A file with two names keeps both: written in place, after its old text was kept on disk.
TEST_F(FileReplaceTest, BothHardLinksShowTheNewText) {
    struct Case {
        const char* name;
        const char* backup; // the caller's backup, holding the old text, or none
    };
    for (const Case c :
         {Case{"kept copy of its own", ""}, Case{"the backup as the kept copy", "MAIN.BAK"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch.pathOf("main.bas"));
        fs::remove(scratch.pathOf("other.bas"));
        scratch.write("main.bas", "the old text, longer than the new");
        fs::create_hard_link(scratch.pathOf("main.bas"), scratch.pathOf("other.bas"));
        fs::permissions(scratch.pathOf("main.bas"), fs::perms(0640));
        if (*c.backup != '\0') {
            scratch.write("main.bak", "the old text, longer than the new");
        }
        const LinkedNames linked;
        const FileReplace::State noted = FileReplace::stateOf("MAIN.BAS");
        ASSERT_TRUE(replaceWith("MAIN.BAS", "new", &noted, c.backup).ok());
        EXPECT_EQ(scratch.read("main.bas"), "new");
        EXPECT_EQ(scratch.read("other.bas"), "new");
        EXPECT_EQ(fs::hard_link_count(scratch.pathOf("main.bas")), 2u);
        EXPECT_EQ(fs::status(scratch.pathOf("main.bas")).permissions() & fs::perms::all,
                  fs::perms(0640));
        // Its own kept copy, which records what it was made for, also beside a backup.
        EXPECT_TRUE(linked.has(FileReplace::keptCopyName("main.bas")));
        EXPECT_TRUE(hiddenNames(scratch.path()).empty()) << "the kept copy is removed once done";
    }
    // A kept copy that a running program holds (locked) is never touched.
    const std::string kept = FileReplace::keptCopyName("main.bas");
    scratch.write(kept, "the text before that write");
    const int held = ::open(scratch.pathOf(kept).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const FileReplace::Result refused = replaceWith("MAIN.BAS", "newer");
    ::close(held);
    EXPECT_EQ(refused.kind, Kind::fileExists);
    EXPECT_EQ(refused.name, kept);
    EXPECT_EQ(scratch.read("main.bas"), "new");
    EXPECT_EQ(scratch.read(kept), "the text before that write");
    // One that is not ours (no record) is never replaced, written or removed either.
    scratch.write(kept, "a file of the user's that looks like a kept copy");
    const FileReplace::Result notOurs = replaceWith("MAIN.BAS", "newer");
    EXPECT_EQ(notOurs.kind, Kind::fileExists);
    EXPECT_EQ(scratch.read("main.bas"), "new");
    EXPECT_EQ(scratch.read(kept), "a file of the user's that looks like a kept copy");
}

TEST_F(FileReplaceTest, AFileThatMayOnlyBeReadIsRefusedAlsoForRoot) {
    for (const int mode : {0444, 0400, 0}) {
        SCOPED_TRACE(mode);
        scratch.write("main.bas", "old");
        fs::permissions(scratch.pathOf("main.bas"), fs::perms(mode));
        const FileReplace::Result result = replaceWith("MAIN.BAS", "new");
        EXPECT_EQ(result.kind, Kind::permissionDenied);
        EXPECT_EQ(result.name, "MAIN.BAS");
        EXPECT_EQ(RunError::message(FileReplace::failureOf(result)), "Permission denied: MAIN.BAS");
        fs::permissions(scratch.pathOf("main.bas"), fs::perms(0644));
        EXPECT_EQ(scratch.read("main.bas"), "old");
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
    }
    SKIP_UNLESS(::geteuid() == 0, "not root: root's rename over a read-only file is not tried");
}

// A dangling link leads to where its target will be: that file is made, the link stays.
TEST_F(FileReplaceTest, ADanglingSymbolicLinkGetsItsTargetMade) {
    scratch.makeDirectory("real");
    fs::create_symlink("real/main.bas", scratch.pathOf("main.bas"));
    ASSERT_TRUE(replaceWith("MAIN.BAS", "new").ok());
    EXPECT_TRUE(fs::is_symlink(scratch.pathOf("main.bas")));
    EXPECT_EQ(scratch.read("real/main.bas"), "new");
    fs::create_symlink("nowhere/main.bas", scratch.pathOf("lost.bas"));
    EXPECT_EQ(replaceWith("LOST.BAS", "new").kind, Kind::fileNotFound);
    EXPECT_TRUE(fs::is_symlink(scratch.pathOf("lost.bas")));
}

// Every write failing in turn, for a plain file and a hard-linked one, with either kind of
// temporary: the target is its old text or its new one, and nothing else is left.
TEST_F(FileReplaceTest, AWriteFailingAtEachPointLeavesOldOrNewAndNoTemporary) {
    const std::string oldText(3000, 'o');
    const std::string newText(5000, 'n');
    for (const bool linked : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(linked ? "hard-linked" : "one name") +
                         (named ? ", named" : ", unnamed"));
            std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
            if (named) {
                noUnnamed.emplace();
            }
            for (long long allowed = 0; allowed <= 9000; allowed += 250) {
                fs::remove(scratch.pathOf("main.bas"));
                fs::remove(scratch.pathOf("other.bas"));
                scratch.write("main.bas", oldText);
                if (linked) {
                    fs::create_hard_link(scratch.pathOf("main.bas"), scratch.pathOf("other.bas"));
                }
                // Written in several pieces, so that a fault can strike between them.
                std::optional<HostFaults::FailWritesAfter> fault(std::in_place, allowed);
                const FileReplace::Result result = FileReplace::replace(
                    {"MAIN.BAS"}, [&newText](const FileReplace::Output& output) {
                        for (std::size_t at = 0; at < newText.size(); at += 1000) {
                            if (FileReplace::Result r =
                                    output.write(std::string_view(newText).substr(at, 1000));
                                !r.ok()) {
                                return r;
                            }
                        }
                        return FileReplace::Result{};
                    });
                fault.reset();
                const std::string now = scratch.read("main.bas");
                EXPECT_TRUE(now == (result.ok() ? newText : oldText))
                    << allowed << ": " << now.size();
                if (!result.ok()) {
                    EXPECT_EQ(result.kind, Kind::diskFull) << allowed;
                }
                if (linked) {
                    EXPECT_EQ(scratch.read("other.bas"), now) << allowed;
                }
                EXPECT_TRUE(hiddenNames(scratch.path()).empty()) << allowed;
            }
        }
    }
}

// A hard-linked file whose name is as long as a name may be still gets a kept copy.
TEST_F(FileReplaceTest, AHardLinkedFileWithTheLongestNameIsReplaced) {
    for (const std::size_t length : {240u, 241u, 242u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 2, 'x') + ".c";
        fs::remove_all(scratch.pathOf("dir"));
        scratch.write("dir/" + name, "old");
        fs::create_hard_link(scratch.pathOf("dir/" + name), scratch.pathOf("dir/twin.c"));
        EXPECT_LE(FileReplace::keptCopyName(name).size(), 255u);
        ASSERT_TRUE(replaceWith("dir/" + name, "new").ok());
        EXPECT_EQ(scratch.read("dir/twin.c"), "new");
        EXPECT_EQ(hiddenNames(scratch.pathOf("dir")), std::vector<std::string>{});
    }
}

// Several files written, one flush of the file system, then their renames.
TEST_F(FileReplaceTest, GatheredFlushesCommitEveryFile) {
    scratch.write("a.bas", "old a");
    scratch.write("b.bas", "old b");
    std::vector<FileReplace::Pending> pending(2);
    const std::string texts[] = {"new a", "new b"};
    const char* names[] = {"A.BAS", "B.BAS"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(
            FileReplace::write(
                {names[i]},
                [&texts, i](const FileReplace::Output& output) { return output.write(texts[i]); },
                pending[static_cast<std::size_t>(i)], FileReplace::Flush::gathered)
                .ok());
    }
    EXPECT_EQ(scratch.read("a.bas"), "old a");
    ASSERT_TRUE(FileReplace::flushGathered(pending).ok());
    for (FileReplace::Pending& one : pending) {
        ASSERT_TRUE(FileReplace::commit(one).ok());
    }
    EXPECT_EQ(scratch.read("a.bas"), "new a");
    EXPECT_EQ(scratch.read("b.bas"), "new b");
    // One written and dropped without its commit leaves the file and no temporary.
    {
        FileReplace::Pending dropped;
        ASSERT_TRUE(replaceWith("A.BAS", "newer").ok());
        ASSERT_TRUE(
            FileReplace::write(
                {"B.BAS"}, [](const FileReplace::Output& o) { return o.write("x"); }, dropped)
                .ok());
    }
    EXPECT_EQ(scratch.read("b.bas"), "new b");
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

// A copy onto the system's own name (a backup) takes the source's mode, owner and attributes,
// not those of the file it replaces, and none that the directory's default ACL would give.
TEST_F(FileReplaceTest, ACopyOntoAnOwnNameIsTheSourcesAlone) {
    fs::create_directory(scratch.pathOf("d"));
    const std::string directory = scratch.pathOf("d");
    SKIP_UNLESS(shell("setfacl -d -m u:4444:rwx '" + directory + "' 2>&1 && echo ok") == "ok\n",
                "no default ACLs here (setfacl from the acl package)");
    scratch.write("d/main.bas", "the old text");
    const std::string source = scratch.pathOf("d/main.bas");
    // The source made under the default ACL: its own ACL taken away, only its mode left.
    ASSERT_EQ(shell("setfacl -b '" + source + "' && echo ok"), "ok\n");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    SKIP_UNLESS(::setxattr(source.c_str(), "user.note", "mine", 4, 0) == 0,
                "the file system here has no user extended attributes");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
        if (named) {
            noUnnamed.emplace();
        }
        scratch.write("d/main.bas.BAK", "an older backup");
        const std::string backup = scratch.pathOf("d/main.bas.BAK");
        ASSERT_EQ(::chmod(backup.c_str(), 0644), 0);
        ASSERT_EQ(::setxattr(backup.c_str(), "user.stale", "x", 1, 0), 0);
        const FileReplace::Request request{"D\\main.bas.BAK", nullptr, {}, true};
        ASSERT_TRUE(FileReplace::copy("D\\MAIN.BAS", request).ok());
        EXPECT_EQ(scratch.read("d/main.bas.BAK"), "the old text");
        struct stat status {};
        ASSERT_EQ(::lstat(backup.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        const std::string acl = shell("getfacl -cp '" + backup + "'");
        EXPECT_EQ(acl.find("4444"), std::string::npos) << acl;
        char value[16] = {};
        EXPECT_EQ(::getxattr(backup.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_LT(::getxattr(backup.c_str(), "user.stale", value, sizeof value), 0);
        EXPECT_TRUE(hiddenNames(directory).empty());
    }
}

// The system's own name is never followed: a link, a directory or a FIFO there refuses the
// copy, and nothing is written through it; a second name of the source itself is refused too.
TEST_F(FileReplaceTest, AnOwnNameThatIsNoRegularFileIsRefused) {
    scratch.write("main.bas", "the old text");
    scratch.write("victim.txt", "theirs");
    const FileReplace::Request request{"MAIN.BAS.BAK", nullptr, {}, true};
    fs::create_symlink("victim.txt", scratch.pathOf("main.bas.BAK"));
    EXPECT_EQ(FileReplace::copy("MAIN.BAS", request).kind, Kind::fileExists);
    EXPECT_EQ(scratch.read("victim.txt"), "theirs");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.pathOf("main.bas.BAK"))));
    fs::remove(scratch.pathOf("main.bas.BAK"));
    fs::create_symlink("nowhere.txt", scratch.pathOf("main.bas.BAK"));
    EXPECT_EQ(FileReplace::copy("MAIN.BAS", request).kind, Kind::fileExists);
    EXPECT_FALSE(fs::exists(scratch.pathOf("nowhere.txt")));
    fs::remove(scratch.pathOf("main.bas.BAK"));
    ASSERT_EQ(::mkfifo(scratch.pathOf("main.bas.BAK").c_str(), 0600), 0);
    EXPECT_EQ(FileReplace::copy("MAIN.BAS", request).kind, Kind::fileExists);
    fs::remove(scratch.pathOf("main.bas.BAK"));
    fs::create_directory(scratch.pathOf("main.bas.BAK"));
    EXPECT_EQ(FileReplace::copy("MAIN.BAS", request).kind, Kind::fileExists);
    fs::remove(scratch.pathOf("main.bas.BAK"));
    fs::create_hard_link(scratch.pathOf("main.bas"), scratch.pathOf("main.bas.BAK"));
    EXPECT_EQ(FileReplace::copy("MAIN.BAS", request).kind, Kind::noBackupPossible);
    EXPECT_EQ(scratch.read("main.bas"), "the old text");
    EXPECT_EQ(fs::hard_link_count(scratch.pathOf("main.bas")), 2u);
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

// New content written piece by piece: dropped unfinished it leaves no trace and the target
// as it was, even one that may only be read; finished and committed it replaces the target,
// a file with two names in place.
TEST_F(FileReplaceTest, ContentWrittenPieceByPieceIsDroppedOrCommitted) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
        if (named) {
            noUnnamed.emplace();
        }
        scratch.write("ro.bas", "read only");
        ASSERT_EQ(::chmod(scratch.pathOf("ro.bas").c_str(), 0444), 0);
        {
            FileReplace::Pending dropped;
            ASSERT_TRUE(FileReplace::open("RO.BAS", dropped).ok());
            ASSERT_TRUE(FileReplace::outputOf(dropped).write("never").ok());
        }
        EXPECT_EQ(scratch.read("ro.bas"), "read only");
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
        fs::remove(scratch.pathOf("ro.bas"));

        fs::remove(scratch.pathOf("twin.bas"));
        fs::remove(scratch.pathOf("twin.lnk"));
        scratch.write("twin.bas", "the old text, longer than the new");
        fs::create_hard_link(scratch.pathOf("twin.bas"), scratch.pathOf("twin.lnk"));
        for (const char* name : {"ONE.BAS", "TWIN.BAS"}) {
            SCOPED_TRACE(name);
            FileReplace::Pending pending;
            ASSERT_TRUE(FileReplace::open(name, pending).ok());
            ASSERT_TRUE(FileReplace::outputOf(pending).write("new ").ok());
            ASSERT_TRUE(FileReplace::outputOf(pending).write("text").ok());
            ASSERT_TRUE(FileReplace::finish({name}, pending).ok());
            ASSERT_TRUE(FileReplace::commit(pending).ok());
        }
        EXPECT_EQ(scratch.read("ONE.BAS"), "new text"); // a new name as it was given
        EXPECT_EQ(scratch.read("twin.lnk"), "new text");
        EXPECT_EQ(fs::hard_link_count(scratch.pathOf("twin.bas")), 2u);
        EXPECT_TRUE(hiddenNames(scratch.path()).empty());
        fs::remove(scratch.pathOf("ONE.BAS"));
    }
}

// A failed replace and a failed host call name an errno in the same words: one table.
TEST(ReplaceResultTest, AReplaceFailureReadsAsTheRunErrorOfItsErrno) {
    for (const int error : {ENOENT, ENOTDIR, EACCES, EPERM, EROFS, ETXTBSY, ENOSPC, EDQUOT, EFBIG,
                            EMFILE, ENFILE, EISDIR, ENAMETOOLONG, EIO, EXDEV, ELOOP}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(RunError::message(FileReplace::failureOf(FileReplace::fromErrno(error, "A.BAS"))),
                  RunError::message(RunError::fromErrno(error, "A.BAS")));
    }
}

} // namespace
