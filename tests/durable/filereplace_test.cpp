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

// The points at which a replace in a child process stops, to be killed there: each is a
// system call of the replace, met through the host's table.
enum class Stop {
    temporaryMade,      // the first write into the temporary
    written,            // the content written, not yet flushed (the first fsync)
    flushed,            // the first fsync done
    named,              // right before the rename over the target
    renamed,            // right after it
    keptCopyMade,       // in place: the old text kept, the file about to be opened for writing
    halfWrittenInPlace, // in place: the first half (whole 4 KiB blocks) of the new text over the
                        // old
    writtenInPlace      // in place: the new text written and flushed
};

// What the child's table replacements go by: one replace per child.
namespace child {
Stop stop = Stop::temporaryMade;
std::string target;     // the target's host name
std::uint64_t half = 0; // the in-place write's first half
int signal = -1;        // told when the child stops
int inPlaceFile = -1;   // the target opened for writing in place
std::uint64_t inPlaceWritten = 0;
SystemCalls::Table before; // the calls in force when the child began

[[noreturn]] void halt() {
    [[maybe_unused]] const ssize_t told = ::write(signal, "x", 1);
    for (;;) {
        ::pause();
    }
}

int openat(int directory, const char* name, int flags, mode_t mode) {
    const bool forWriting = (flags & O_ACCMODE) == O_WRONLY && (flags & O_TMPFILE) != O_TMPFILE;
    if (forWriting && stop == Stop::keptCopyMade) {
        halt();
    }
    const int opened = before.openat(directory, name, flags, mode);
    if (forWriting && opened >= 0) {
        inPlaceFile = opened;
    }
    return opened;
}

ssize_t write(int descriptor, const void* bytes, std::size_t size) {
    if (stop == Stop::temporaryMade) {
        halt();
    }
    if (stop == Stop::halfWrittenInPlace && descriptor == inPlaceFile) {
        size = std::min<std::size_t>(size, half - inPlaceWritten);
        const ssize_t written = before.write(descriptor, bytes, size);
        inPlaceWritten += written > 0 ? static_cast<std::uint64_t>(written) : 0;
        if (inPlaceWritten >= half) {
            halt();
        }
        return written;
    }
    return before.write(descriptor, bytes, size);
}

int fsync(int descriptor) {
    if (stop == Stop::written) {
        halt();
    }
    const int flushed = before.fsync(descriptor);
    if (stop == Stop::flushed || (stop == Stop::writtenInPlace && descriptor == inPlaceFile)) {
        halt();
    }
    return flushed;
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
    const bool overTarget = flags == 0 && target == to;
    if (overTarget && stop == Stop::named) {
        halt();
    }
    const int renamed = before.renameat(fromDirectory, from, toDirectory, to, flags);
    if (overTarget && stop == Stop::renamed) {
        halt();
    }
    return renamed;
}
} // namespace child

// Replaces in a child process that stops at a known point and is killed there.
class KilledChild {
  public:
    // stop: the point at which the child is killed; midWrite: killed inside the content's
    // writing instead, after its first half. hostName: the target's name on disk.
    KilledChild(std::string_view target, std::string_view hostName, const std::string& bytes,
                Stop stop, bool midWrite, bool named) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            child::signal = ready[1];
            child::stop = stop;
            child::target = std::string(hostName);
            child::half = bytes.size() / 2 / 4096 * 4096;
            std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
            if (named) {
                noUnnamed.emplace();
            }
            child::before = SystemCalls::calls;
            if (!midWrite) {
                SystemCalls::calls.openat = child::openat;
                SystemCalls::calls.write = child::write;
                SystemCalls::calls.fsync = child::fsync;
                SystemCalls::calls.renameat = child::renameat;
            }
            const FileReplace::Result result =
                FileReplace::replace({target}, [&](const FileReplace::Output& output) {
                    const std::string_view all(bytes);
                    FileReplace::Result r = output.write(all.substr(0, all.size() / 2));
                    if (midWrite) {
                        child::halt();
                    }
                    return r.ok() ? output.write(all.substr(all.size() / 2)) : r;
                });
            ::_exit(result.ok() ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        reachedPoint = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        killed = WIFSIGNALED(status);
    }
    bool reachedPoint = false;
    bool killed = false;

  private:
    pid_t pid = -1;
};

TEST_F(FileReplaceTest, AKillAtEachPointLeavesOldOrNewAndTheNextCopyLeavesNoTemporary) {
    const std::string oldText(200000, 'o');
    const std::string newText(300000, 'n');
    struct Point {
        const char* name;
        Stop stage;
        bool midWrite;
        bool linked;
    };
    const Point points[] = {
        {"temporary made", Stop::temporaryMade, false, false},
        {"half written", Stop::written, true, false},
        {"written", Stop::written, false, false},
        {"flushed", Stop::flushed, false, false},
        {"named for the rename", Stop::named, false, false},
        {"renamed", Stop::renamed, false, false},
        {"hard-linked, old text kept", Stop::keptCopyMade, false, true},
        {"hard-linked, half written in place", Stop::halfWrittenInPlace, false, true},
        {"hard-linked, written in place", Stop::writtenInPlace, false, true},
    };
    for (const bool named : {false, true}) {
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(point.name) + (named ? ", named" : ", unnamed"));
            fs::remove_all(scratch.pathOf("dir"));
            scratch.write("dir/main.bas", oldText);
            if (point.linked) {
                fs::create_hard_link(scratch.pathOf("dir/main.bas"),
                                     scratch.pathOf("dir/other.bas"));
            }
            const KilledChild child("DIR\\MAIN.BAS", "main.bas", newText, point.stage,
                                    point.midWrite, named);
            ASSERT_TRUE(child.reachedPoint);
            ASSERT_TRUE(child.killed);
            const std::string now = scratch.read("dir/main.bas");
            const std::string kept = "dir/" + FileReplace::keptCopyName("main.bas");
            if (point.linked) {
                EXPECT_EQ(scratch.read("dir/other.bas"), now);
                // Mixed only while its old text is under the kept name.
                if (now != oldText && now != newText) {
                    ASSERT_TRUE(scratch.exists(kept)) << "a mixed file and no kept copy";
                    const std::string keptText = scratch.read(kept);
                    EXPECT_EQ(keptText.substr(keptText.size() - oldText.size()), oldText);
                }
            } else {
                EXPECT_TRUE(now == oldText || now == newText) << now.size() << " bytes";
            }
            // The next program to copy into the directory takes away what the kill left.
            const pid_t next = ::fork();
            if (next == 0) {
                // A program of its own, which has looked at no directory yet, and recovers
                // there first, as a replacement run does.
                std::vector<KeptCopy::Left> left;
                std::string failedName;
                const int recovered = KeptCopy::recover(scratch.pathOf("dir"), left, failedName);
                ::_exit(recovered == 0 && left.empty() && replaceWith("DIR\\NEXT.BAS", "next").ok()
                            ? 0
                            : 1);
            }
            int status = 0;
            ::waitpid(next, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(hiddenNames(scratch.pathOf("dir")), std::vector<std::string>{});
            // A stale kept copy has given its file the old text back.
            const std::string after = scratch.read("dir/main.bas");
            EXPECT_TRUE(after == oldText || after == newText) << after.size() << " bytes";
            if (point.linked && now != newText) {
                EXPECT_EQ(after, oldText);
                EXPECT_EQ(scratch.read("dir/other.bas"), oldText);
            }
        }
    }
}

// Only a temporary that bears its mark (AKillAtEachPoint... shows those go) is ever removed:
// files that merely look like the program's own are the user's.
TEST_F(FileReplaceTest, FilesThatLookLikeTheProgramsOwnAreNeverRemoved) {
    const std::vector<std::string> lookAlikes = {".scrivora-copy-Stale1",
                                                 ".scrivora-config",
                                                 ".scrivora-copy-ABC123",
                                                 ".scrivora-copy-0123456789abcdef",
                                                 FileReplace::keptCopyName("main.bas"),
                                                 ".notes.txt.scrivora-kept"};
    for (const std::string& name : lookAlikes) {
        scratch.write(name, "the user's own " + name);
    }
    scratch.write("notes.txt", "the user's notes");
    std::vector<KeptCopy::Left> left;
    std::string failedName;
    EXPECT_EQ(KeptCopy::recover(scratch.path(), left, failedName), 0);
    EXPECT_TRUE(left.empty());
    ASSERT_TRUE(replaceWith("NEW.BAS", "new").ok());
    for (const std::string& name : lookAlikes) {
        EXPECT_EQ(scratch.read(name), "the user's own " + name);
    }
    EXPECT_EQ(scratch.read("notes.txt"), "the user's notes");
}

// A kept copy left by a killed in-place write, and what the next run makes of it, from what
// the file holds by then.
TEST_F(FileReplaceTest, AKeptCopyGoesRestoresOrStaysByWhatItsFileHolds) {
    const std::string oldText(100000, 'o');
    const std::string newText(150000, 'n');
    struct Case {
        const char* name;
        Stop stage;
        const char* edit; // appended by the user after the kill, or nothing
        bool restored;    // the file has its old text back
        bool stays;       // the kept copy stays and the file is named
    };
    const Case cases[] = {
        {"killed with the old text kept", Stop::keptCopyMade, "", false, false},
        {"killed half written", Stop::halfWrittenInPlace, "", true, false},
        {"killed half written, then edited", Stop::halfWrittenInPlace, "my edit", false, true},
        {"killed once written", Stop::writtenInPlace, "", false, false},
        {"killed once written, then edited", Stop::writtenInPlace, "my edit", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch.pathOf("dir"));
        scratch.write("dir/big.c", oldText);
        fs::create_hard_link(scratch.pathOf("dir/big.c"), scratch.pathOf("dir/twin.c"));
        const KilledChild child("DIR\\BIG.C", "big.c", newText, c.stage, false, false);
        ASSERT_TRUE(child.killed);
        const std::string kept = "dir/" + FileReplace::keptCopyName("big.c");
        ASSERT_TRUE(scratch.exists(kept));
        const std::string before = scratch.read("dir/big.c") + c.edit;
        if (*c.edit != '\0') {
            std::ofstream(scratch.pathOf("dir/big.c"), std::ios::app) << c.edit;
        }
        std::vector<KeptCopy::Left> left;
        std::string failedName;
        ASSERT_EQ(KeptCopy::recover(scratch.pathOf("dir"), left, failedName), 0);
        const std::string after = scratch.read("dir/big.c");
        EXPECT_EQ(scratch.read("dir/twin.c"), after);
        EXPECT_EQ(after, c.restored ? oldText : before);
        EXPECT_EQ(scratch.exists(kept), c.stays);
        ASSERT_EQ(left.size(), c.stays ? 1u : 0u);
        if (c.stays) {
            EXPECT_EQ(left[0].fileName, "big.c");
            EXPECT_EQ(left[0].keptName, FileReplace::keptCopyName("big.c"));
            const std::string keptText = scratch.read(kept);
            EXPECT_EQ(keptText.substr(left[0].textOffset), oldText);
            // Asked again, it still stays: nothing was touched.
            left.clear();
            ASSERT_EQ(KeptCopy::recover(scratch.pathOf("dir"), left, failedName), 0);
            EXPECT_EQ(left.size(), 1u);
            EXPECT_EQ(scratch.read("dir/big.c"), before);
        }
    }
}

// A kept copy is known by the identity its header records, so a copy of one (a directory
// copied with the kept copy in it) is a file of the user's: never restored from or removed.
TEST_F(FileReplaceTest, ACopyOfAKeptCopyIsNotTheProgramsOwn) {
    const std::string oldText(20000, 'o');
    scratch.write("dir/big.c", oldText);
    fs::create_hard_link(scratch.pathOf("dir/big.c"), scratch.pathOf("dir/twin.c"));
    const KilledChild child("DIR\\BIG.C", "big.c", std::string(20000, 'n'),
                            Stop::halfWrittenInPlace, false, false);
    ASSERT_TRUE(child.killed);
    const std::string kept = FileReplace::keptCopyName("big.c");
    fs::create_directory(scratch.pathOf("copy"));
    fs::copy_file(scratch.pathOf("dir/" + kept), scratch.pathOf("copy/" + kept));
    fs::copy_file(scratch.pathOf("dir/big.c"), scratch.pathOf("copy/big.c"));
    const std::string mixed = scratch.read("copy/big.c");
    std::vector<KeptCopy::Left> left;
    std::string failedName;
    ASSERT_EQ(KeptCopy::recover(scratch.pathOf("copy"), left, failedName), 0);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(scratch.read("copy/big.c"), mixed);
    EXPECT_EQ(scratch.read("copy/" + kept), scratch.read("dir/" + kept));
    // The original, in its own directory, is recovered.
    ASSERT_EQ(KeptCopy::recover(scratch.pathOf("dir"), left, failedName), 0);
    EXPECT_EQ(scratch.read("dir/twin.c"), oldText);
    EXPECT_FALSE(scratch.exists("dir/" + kept));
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

} // namespace

namespace {

// Swaps the directory for a symbolic link to another one at the replace's first write.
std::function<void()> swapAtWrite;
ssize_t writeAfterSwap(int descriptor, const void* bytes, std::size_t size) {
    if (swapAtWrite) {
        std::exchange(swapAtWrite, nullptr)();
    }
    return SystemCalls::host().write(descriptor, bytes, size);
}

// Once the target is found, every call of a replace is made on its directory's own
// descriptor: a directory swapped for a link to another one meanwhile sends nothing there,
// and the replace ends in the directory it began in.
TEST_F(FileReplaceTest, ADirectorySwappedForALinkMeanwhileGetsNothingWrittenThroughIt) {
    for (const bool linked : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(linked ? "hard-linked" : "one name") +
                         (named ? ", named" : ", unnamed"));
            fs::remove_all(scratch.pathOf("dir"));
            fs::remove_all(scratch.pathOf("moved"));
            fs::remove_all(scratch.pathOf("other"));
            scratch.write("dir/main.bas", "old");
            if (linked) {
                fs::create_hard_link(scratch.pathOf("dir/main.bas"),
                                     scratch.pathOf("dir/twin.bas"));
            }
            scratch.write("other/main.bas", "theirs");
            std::optional<HostFaults::NoUnnamedFiles> noUnnamed;
            if (named) {
                noUnnamed.emplace();
            }
            swapAtWrite = [this] {
                fs::rename(scratch.pathOf("dir"), scratch.pathOf("moved"));
                fs::create_directory_symlink("other", scratch.pathOf("dir"));
            };
            const SystemCalls::Replaced write(SystemCalls::calls.write, writeAfterSwap);
            const FileReplace::Result result = replaceWith("DIR\\MAIN.BAS", "new");
            ASSERT_FALSE(swapAtWrite) << "the replace wrote nothing";
            EXPECT_TRUE(result.ok()) << RunError::message(FileReplace::failureOf(result));
            EXPECT_EQ(scratch.read("other/main.bas"), "theirs");
            EXPECT_EQ(hiddenNames(scratch.pathOf("other")), std::vector<std::string>{});
            EXPECT_EQ(scratch.read("moved/main.bas"), "new");
            if (linked) {
                EXPECT_EQ(scratch.read("moved/twin.bas"), "new");
            }
            EXPECT_EQ(hiddenNames(scratch.pathOf("moved")), std::vector<std::string>{});
        }
    }
}

} // namespace
