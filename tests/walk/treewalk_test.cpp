#include "walk/TreeWalk.h"

#include "host/RunError.h"
#include "host/SystemCalls.h"
#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"
#include "support/WalkTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Walked {
    std::vector<std::string> files; // below and name, "/"-joined
    std::vector<std::string> notSearched;
    std::string refusal; // the .git that cannot be read, and why
};

// Every file the walk of fileSpec (below hostDirectory) gives, in its order, with readers
// threads reading ahead.
Walked walk(const std::string& hostDirectory, const std::string& fileSpec,
            int readers = ReadAhead::defaultReaders()) {
    Walked walked;
    const auto tree = TreeSpec::treeOf(fileSpec);
    if (!tree) {
        walked.refusal = "no tree";
        return walked;
    }
    auto started = TreeWalk::Walk::start(hostDirectory, hostDirectory, *tree, readers);
    if (const auto* refusal = std::get_if<GitIgnore::Refusal>(&started)) {
        walked.refusal = refusal->gitPath + ": " + refusal->reason;
        return walked;
    }
    auto& treeWalk = std::get<TreeWalk::Walk>(started);
    while (const auto entry = treeWalk.next()) {
        walked.files.push_back(std::string(entry->below) + std::string(entry->hostName));
    }
    for (const TreeWalk::NotSearched& passed : treeWalk.notSearched()) {
        walked.notSearched.push_back(passed.below + passed.hostName + ": " +
                                     std::strerror(passed.errorNumber));
    }
    return walked;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool endsInDotC(const std::string& path) {
    return path.size() > 2 && path[path.size() - 2] == '.' &&
           (path.back() == 'c' || path.back() == 'C');
}

class TreeWalkTest : public ::testing::Test {
  protected:
    TempDirectory scratch{TempDirectory::Entry::stayOutside};
    std::string home = scratch.pathOf("home");
    std::string top = scratch.pathOf("repo");

    void SetUp() override { fs::create_directories(home); }

    void makeRepository() {
        ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "'", home), "");
        const std::vector<std::pair<std::string, std::string>> files = {
            {".gitignore", "*.o\nbuild/\ngen*.c\n!gen_keep.c\n"},
            {"main.c", ""},
            {"Main.C", ""},
            {"name with blanks.c", ""},
            {"readme.txt", ""},
            {"gen_x.c", ""},
            {"gen_keep.c", ""},
            {".dot.c", ""},
            {"build/out.c", ""},
            {"build/deep/more.c", ""},
            {".hidden/h.c", ""},
            {"src/.gitignore", "local.c\n!gen_src.c\n"},
            {"src/a.c", ""},
            {"src/local.c", ""},
            {"src/gen_src.c", ""},
            {"src/gen_other.c", ""},
            {"src/sub/.gitignore", "/only.c\n"},
            {"src/sub/only.c", ""},
            {"src/sub/b.c", ""},
            {"src/sub/deeper/only.c", ""},
            {"lib/x.c", ""},
            {"lib/secret.c", ""},
            {"zeta/Z.c", ""},
            {"alpha/A.c", ""},
            {"alpha/b/c.c", ""},
            {"Alpha/d.c", ""},
        };
        for (const auto& [name, text] : files) {
            scratch.write("repo/" + name, text);
        }
        scratch.write("repo/.git/info/exclude", "secret.c\n");
        fs::create_directory_symlink("src", top + "/linkdir");
        fs::create_symlink("main.c", top + "/linkfile.c");
        // A repository of its own inside the tree: its rules hold there, the outer ones not.
        scratch.write("repo/vendor/x.c", "");
        scratch.write("repo/vendor/lib/.gitignore", "*.gen.c\n");
        scratch.write("repo/vendor/lib/x.c", "");
        scratch.write("repo/vendor/lib/y.gen.c", "");
        scratch.write("repo/vendor/lib/secret.c", "");
        scratch.write("repo/.gitignore", HostFiles::readBytes(top + "/.gitignore") + "x.c\n");
        ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "/vendor/lib'", home), "");
        // A tracked file a rule matches is passed over all the same.
        WalkTools::outputOf("git -C '" + top + "' add -f gen_x.c", home);
    }

    // rg's list of the files below directory (relative to the repository) that end in .c,
    // in the walk's order.
    std::vector<std::string> ripgrepsFiles(const std::string& directory) {
        int status = 0;
        const std::string listed = WalkTools::outputOf(
            "cd '" + top + "/" + directory + "' && rg --files --no-config", home, &status);
        EXPECT_EQ(status, 0) << "rg --files failed";
        std::vector<std::string> files;
        for (const std::string& path : linesOf(listed)) {
            if (endsInDotC(path)) {
                files.push_back(path);
            }
        }
        std::sort(files.begin(), files.end(), WalkTools::walkOrder);
        return files;
    }
};

// The fixture has every kind of rule and entry the walk treats apart; rg is the oracle.
TEST_F(TreeWalkTest, FilesEqualRipgrepsListInTheWalksOrder) {
    SKIP_UNLESS(WalkTools::installed("git") && WalkTools::installed("rg"),
                "git or rg is not installed");
    makeRepository();
    const std::vector<std::string> expected = ripgrepsFiles("");
    // The fixture shows what it is for: a negation and a repository of its own.
    for (const char* listed : {"gen_keep.c", "vendor/lib/x.c", "vendor/lib/secret.c"}) {
        EXPECT_TRUE(std::find(expected.begin(), expected.end(), listed) != expected.end())
            << listed;
    }
    EXPECT_EQ(walk(top, "**/*.c").files, expected);
    // The same from inside the repository, the rules of the directories above applying.
    EXPECT_EQ(walk(top + "/src", "**/*.c").files, ripgrepsFiles("src"));
    // An ignored typed directory is walked all the same, as rg searches a path it is given.
    const std::vector<std::string> inBuild = ripgrepsFiles("build");
    EXPECT_EQ(inBuild, (std::vector<std::string>{"out.c", "deep/more.c"}));
    EXPECT_EQ(walk(top + "/build", "**/*.c").files, inBuild);
}

TEST_F(TreeWalkTest, TrailingDirectoriesAndAFinalDoubleStarChooseTheFiles) {
    SKIP_UNLESS(WalkTools::installed("git"), "git is not installed");
    makeRepository();
    EXPECT_EQ(walk(top, "**/sub/*.c").files, (std::vector<std::string>{"src/sub/b.c"}));
    EXPECT_EQ(walk(top + "/alpha", "**").files, (std::vector<std::string>{"A.c", "b/c.c"}));
}

TEST_F(TreeWalkTest, OutsideAWorkTreeNoRulesApply) {
    scratch.write("plain/.gitignore", "*.c\n");
    scratch.write("plain/a.c", "");
    scratch.write("plain/d/b.c", "");
    EXPECT_EQ(walk(scratch.pathOf("plain"), "**/*.c").files,
              (std::vector<std::string>{"a.c", "d/b.c"}));
}

// A bind mount of a directory above it is not walked through.
TEST_F(TreeWalkTest, ABindMountOfAParentIsNotEnteredAgain) {
    scratch.write("tree/f.c", "");
    scratch.write("tree/a/g.c", "");
    fs::create_directories(scratch.pathOf("tree/a/loop"));
    const std::string loop = scratch.pathOf("tree/a/loop");
    const bool mounted =
        ::mount(scratch.pathOf("tree").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) == 0;
    SKIP_UNLESS(mounted, "cannot bind-mount here (needs root)");
    const Walked walked = walk(scratch.pathOf("tree"), "**/*.c");
    ::umount(loop.c_str());
    EXPECT_EQ(walked.files, (std::vector<std::string>{"f.c", "a/g.c"}));
    EXPECT_TRUE(walked.notSearched.empty());
}

// A subdirectory the user may not read is passed over and named; the rest is walked.
TEST_F(TreeWalkTest, AnUnreadableSubdirectoryIsPassedOverAndCollected) {
    scratch.write("tree/a.c", "");
    scratch.write("tree/closed/b.c", "");
    scratch.write("tree/open/c.c", "");
    fs::permissions(scratch.pathOf("tree/closed"), fs::perms::none);
    const std::string outcome = WalkTools::asNobody([&] {
        const Walked walked = walk(scratch.pathOf("tree"), "**/*.c");
        std::string text;
        for (const std::string& file : walked.files) {
            text += file + "\n";
        }
        for (const std::string& passed : walked.notSearched) {
            text += "not searched " + passed + "\n";
        }
        return text;
    });
    fs::permissions(scratch.pathOf("tree/closed"), fs::perms::owner_all);
    EXPECT_EQ(outcome, "a.c\nopen/c.c\nnot searched closed: Permission denied\n");
}

// A directory whose .gitignore cannot be read is not walked without its rules.
TEST_F(TreeWalkTest, ADirectoryWhoseRulesCannotBeReadIsPassedOver) {
    SKIP_UNLESS(WalkTools::installed("git"), "git is not installed");
    ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "'", home), "");
    scratch.write("repo/a.c", "");
    scratch.write("repo/guarded/.gitignore", "secret.c\n");
    scratch.write("repo/guarded/secret.c", "");
    fs::permissions(top + "/guarded/.gitignore", fs::perms::none);
    if (::geteuid() == 0) {
        // The repository is nobody's own, or libgit2 would refuse it to nobody.
        WalkTools::outputOf("chown -R 65534:65534 '" + top + "'", home);
    }
    const std::string outcome = WalkTools::asNobody([&] {
        ::setenv("HOME", home.c_str(), 1); // git's configuration of a home nobody may read
        const Walked walked = walk(top, "**/*.c");
        std::string text = walked.refusal;
        for (const std::string& file : walked.files) {
            text += file + "\n";
        }
        for (const std::string& passed : walked.notSearched) {
            text += "not searched " + passed + "\n";
        }
        return text;
    });
    EXPECT_EQ(outcome, "a.c\nnot searched guarded: Permission denied\n");
}

// A repository of its own below whose .git cannot be read ends the walk there, refused.
TEST_F(TreeWalkTest, ANestedGitDirectoryThatCannotBeReadEndsTheWalk) {
    SKIP_UNLESS(WalkTools::installed("git"), "git is not installed");
    ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "'", home), "");
    scratch.write("repo/a.c", "");
    scratch.write("repo/inner/b.c", "");
    ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "/inner'", home), "");
    if (::geteuid() == 0) {
        WalkTools::outputOf("chown -R 65534:65534 '" + top + "'", home);
        ASSERT_EQ(::chown((top + "/inner/.git").c_str(), 0, 0), 0);
    }
    fs::permissions(top + "/inner/.git", fs::perms::owner_all);
    const std::string outcome = WalkTools::asNobody([&] {
        ::setenv("HOME", home.c_str(), 1);
        const auto tree = TreeSpec::treeOf("**/*.c");
        auto started = TreeWalk::Walk::start(top, top, *tree);
        auto* walk = std::get_if<TreeWalk::Walk>(&started);
        if (walk == nullptr) {
            return std::string("refused at the start");
        }
        std::string text;
        while (const auto entry = walk->next()) {
            text += std::string(entry->below) + std::string(entry->hostName) + "\n";
        }
        if (walk->refused()) {
            text += walk->refused()->gitPath + ": " + walk->refused()->reason;
        }
        return text;
    });
    EXPECT_EQ(outcome, "a.c\n" + top + "/inner/.git: Permission denied");
}

// The typed directory that cannot be read ends the run as a listing does.
TEST_F(TreeWalkTest, AMissingTypedDirectoryEndsTheRun) {
    try {
        walk(scratch.pathOf("nowhere"), "**/*.c");
        ADD_FAILURE() << "the walk went on";
    } catch (const RunError::Failure& failure) {
        EXPECT_EQ(failure.kind, RunError::Kind::pathNotFound);
    }
}

// A .git that cannot be read, or that is another user's, is a refusal, never a walk
// without its rules.
TEST_F(TreeWalkTest, AGitDirectoryThatCannotBeReadIsARefusal) {
    SKIP_UNLESS(WalkTools::installed("git"), "git is not installed");
    makeRepository();
    fs::permissions(top + "/.git", fs::perms::owner_all);
    const std::string asNobody = WalkTools::asNobody([&] { return walk(top, "**/*.c").refusal; });
    EXPECT_EQ(asNobody, top + "/.git: Permission denied");
    if (::geteuid() == 0) {
        // Root sees through permissions, but libgit2 refuses a repository of another user.
        ASSERT_EQ(::chown((top + "/.git").c_str(), 65534, 65534), 0);
        EXPECT_EQ(walk(top + "/src", "**/*.c").refusal, top + "/.git: owned by another user");
        ASSERT_EQ(::chown((top + "/.git").c_str(), 0, 0), 0);
    }
}

// What the swapping open does to the directory "victim" of swapTop, once, just before the
// walk opens it: a link to a directory outside the tree in its place, or another directory
// renamed into its place.
enum class Swap { toLink, toOtherDirectory };
std::string swapTop;
Swap swapKind = Swap::toLink;
std::atomic<int> swapsDone{0};
std::mutex swapping; // a walk with readers may open victim twice: both after the swap

int swappingOpenat(int directory, const char* name, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) == 0 || std::string_view(name) != "victim") {
        return SystemCalls::host().openat(directory, name, flags, mode);
    }
    const std::lock_guard<std::mutex> held(swapping);
    if (swapsDone.exchange(1) == 0) {
        const std::string victim = swapTop + "/victim";
        fs::rename(victim, swapTop + "/../victim.before");
        if (swapKind == Swap::toLink) {
            fs::create_directory_symlink(swapTop + "/../outside", victim);
        } else {
            fs::rename(swapTop + "/../elsewhere", victim);
        }
    }
    return SystemCalls::host().openat(directory, name, flags, mode);
}

// Between the listing that names a directory and its open, the directory is swapped: the walk
// enters neither the link nor the directory that now has the name, on one thread or several.
TEST_F(TreeWalkTest, ADirectorySwappedAfterItsListingIsNeverEntered) {
    for (const Swap swap : {Swap::toLink, Swap::toOtherDirectory}) {
        for (const int readers : {0, 3}) {
            SCOPED_TRACE(std::string(swap == Swap::toLink ? "link" : "other directory") +
                         ", readers " + std::to_string(readers));
            fs::remove_all(scratch.pathOf("swap"));
            scratch.write("swap/tree/a.c", "");
            scratch.write("swap/tree/victim/v.c", "");
            scratch.write("swap/tree/z/z.c", "");
            scratch.write("swap/outside/secret.c", "");
            scratch.write("swap/elsewhere/moved.c", "");
            swapTop = scratch.pathOf("swap/tree");
            swapKind = swap;
            swapsDone = 0;
            const SystemCalls::Replaced openat(SystemCalls::calls.openat, swappingOpenat);
            const Walked walked = walk(swapTop, "**/*.c", readers);
            EXPECT_EQ(swapsDone.load(), 1) << "the walk opened no directory victim";
            EXPECT_EQ(walked.files, (std::vector<std::string>{"a.c", "z/z.c"}));
            EXPECT_TRUE(walked.notSearched.empty()) << walked.notSearched.front();
        }
    }
}

// A random git work tree: nested directories, .gitignore files with negations and directory
// rules, hidden directories, links. Readers reading ahead change nothing the walk gives, and
// rg agrees with it.
TEST_F(TreeWalkTest, ReadersAheadGiveTheSameWalkAsOneThread) {
    SKIP_UNLESS(WalkTools::installed("git") && WalkTools::installed("rg"),
                "git or rg is not installed");
    std::mt19937 random(Seed::fromEnvironment("ReadersAheadGiveTheSameWalkAsOneThread"));
    ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "'", home), "");
    const std::vector<std::string> rules = {"*.o",    "build/",   "!keep.o", "gen*.c", "!gen_1.c",
                                            "/top.c", "deep/*.c", "t*/",     "*.txt"};
    const std::vector<std::string> names = {"a.c",     "B.C",   "keep.o", "x.o",   "gen_1.c",
                                            "gen_2.c", "top.c", "n.txt",  "z z.c", "\xc3\xa9.c"};
    const std::vector<std::string> directories = {"src", "build", "deep", "tmp",
                                                  "lib", ".hid",  "Zed",  "t2"};
    std::vector<std::string> pending = {""};
    int made = 0;
    while (!pending.empty() && made < 300) {
        const std::string here = pending.back();
        pending.pop_back();
        ++made;
        for (const std::string& name : names) {
            if (random() % 3 == 0) {
                scratch.write("repo/" + here + name, "");
            }
        }
        if (random() % 3 == 0) {
            std::string text;
            for (const std::string& rule : rules) {
                if (random() % 4 == 0) {
                    text += rule + "\n";
                }
            }
            scratch.write("repo/" + here + ".gitignore", text);
        }
        if (random() % 8 == 0) {
            fs::create_directory_symlink(top, top + "/" + here + "loop");
        }
        const auto depth = static_cast<std::size_t>(std::count(here.begin(), here.end(), '/'));
        for (const std::string& directory : directories) {
            if (depth < 4 && random() % 3 == 0) {
                fs::create_directories(top + "/" + here + directory);
                pending.push_back(here + directory + "/");
            }
        }
    }
    const Walked alone = walk(top, "**/*.c", 0);
    EXPECT_EQ(alone.files, ripgrepsFiles(""));
    for (const int readers : {1, 4, 8}) {
        const Walked ahead = walk(top, "**/*.c", readers);
        EXPECT_EQ(ahead.files, alone.files) << "readers " << readers;
        EXPECT_EQ(ahead.notSearched, alone.notSearched) << "readers " << readers;
    }
}

} // namespace
