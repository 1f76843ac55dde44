// A replace killed at each known point, and what the next run makes of what it left: the
// target old or new (a hard-linked one possibly mixed, with its kept copy beside it), no
// temporary of ours left once the next copy has been, and the user's own files, which may
// look like the program's, never touched. And a directory swapped for a link meanwhile gets
// nothing written through it.
#include "durable/FileReplace.h"
#include "durable/KeptCopy.h"
#include "host/SystemCalls.h"
#include "support/HostFaults.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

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

FileReplace::Result replaceWith(std::string_view target, const std::string& bytes) {
    return FileReplace::replace(
        {target}, [&bytes](const FileReplace::Output& output) { return output.write(bytes); });
}

class KilledReplaceTest : public ::testing::Test {
  protected:
    TempDirectory scratch;
};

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

TEST_F(KilledReplaceTest, AKillAtEachPointLeavesOldOrNewAndTheNextCopyLeavesNoTemporary) {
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
TEST_F(KilledReplaceTest, FilesThatLookLikeTheProgramsOwnAreNeverRemoved) {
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
TEST_F(KilledReplaceTest, AKeptCopyGoesRestoresOrStaysByWhatItsFileHolds) {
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
TEST_F(KilledReplaceTest, ACopyOfAKeptCopyIsNotTheProgramsOwn) {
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
TEST_F(KilledReplaceTest, ADirectorySwappedForALinkMeanwhileGetsNothingWrittenThroughIt) {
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
