// Runs of the real binary over a tree ("**") in a real terminal: the names the report gives
// for either separator; the files searched in a git work tree against rg's own choice; a
// replacement with backups beside each file; a subdirectory an unprivileged user cannot read;
// Esc during a walk; a .git the program cannot read.
#include "support/FormAnswers.h"
#include "support/LeasedFile.h"
#include "support/Skip.h"
#include "support/Tmux.h"
#include "support/WalkTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The output of a command run in directory, out of reach of the user's git and rg settings.
std::string peerOutput(const fs::path& directory, const std::string& command,
                       const fs::path& home) {
    return WalkTools::outputOf("cd '" + directory.string() + "' && " + command, home.string());
}

std::string screenText(const Tmux::Session& session) {
    std::string text;
    for (const std::string& line : session.lines()) {
        text += line + "\n";
    }
    return text;
}

// The file names of the report's entries (each file here has its one hit on line 1).
std::vector<std::string> reportedNames(const std::string& report) {
    std::istringstream in(report);
    std::vector<std::string> names;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 6 || line.empty() || line[0] == ' ') {
            continue;
        }
        const std::size_t end = line.find_last_not_of(" 0123456789");
        names.push_back(line.substr(0, end + 1));
    }
    return names;
}

// Runs the program in the session's directory and answers a search form.
int searchRun(Tmux::Session& session, const std::string& fileSpec) {
    session.start();
    FormAnswers::answerSearch(session, {fileSpec, "hit", "y", "report.txt"});
    return session.waitForExit();
}

// The prefix that runs the binary as nobody, who permission bits stop; empty when the tests
// do not run as root (then they stop the test's own user).
std::string unprivileged() {
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

// Lets nobody into the session's directory and its report.
void openToNobody(const Tmux::Session& session) {
    for (fs::path at = session.directory(); at != at.root_path(); at = at.parent_path()) {
        fs::permissions(at, fs::perms::others_exec, fs::perm_options::add);
        if (at == fs::temp_directory_path()) {
            break;
        }
    }
    fs::permissions(session.directory(), fs::perms::all);
}

TEST(TreeEndToEnd, NamesKeepTheTypedDirectoryAndSeparator) {
    struct Case {
        std::string fileSpec;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"src/**/*.c", {"src/a.c", "src/Io/b.c", "src/Io/deep/c.c"}},
        {"SRC\\**\\*.C", {"src\\a.c", "src\\Io\\b.c", "src\\Io\\deep\\c.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSpec);
        Tmux::Session session;
        for (const char* name : {"src/a.c", "src/Io/b.c", "src/Io/deep/c.c", "src/a.h", "x.c"}) {
            fs::create_directories((session.directory() / name).parent_path());
            session.writeFile(name, "int hit;\n");
        }
        EXPECT_EQ(searchRun(session, c.fileSpec), 0) << screenText(session);
        EXPECT_EQ(reportedNames(session.readFile("report.txt")), c.names);
    }
}

// Every kind of rule and entry the walk treats apart, in a real repository: what the run
// searches for "**/*.c" is what rg lists that ends in .c, in the walk's order.
TEST(TreeEndToEnd, TheFilesSearchedAreThoseRipgrepChooses) {
    SKIP_UNLESS(std::system("command -v rg >/dev/null && command -v git >/dev/null") == 0,
                "rg or git is not installed");
    Tmux::Session session;
    const fs::path top = session.directory();
    const std::vector<std::pair<std::string, std::string>> files = {
        {".gitignore", "*.o\nbuild/\ngen*.c\n!gen_keep.c\n"},
        {"main.c", "hit\n"},
        {"Main.C", "hit\n"},
        {"name with blanks.c", "hit\n"},
        {"gen_x.c", "hit\n"},
        {"gen_keep.c", "hit\n"},
        {"build/out.c", "hit\n"},
        {".hidden/h.c", "hit\n"},
        {"src/.gitignore", "local.c\n!gen_src.c\n"},
        {"src/a.c", "hit\n"},
        {"src/local.c", "hit\n"},
        {"src/gen_src.c", "hit\n"},
        {"src/sub/.gitignore", "/only.c\n"},
        {"src/sub/only.c", "hit\n"},
        {"src/sub/B.c", "hit\n"},
        {"src/sub/deeper/only.c", "hit\n"},
        {"lib/x.c", "hit\n"},
        {"lib/secret.c", "hit\n"},
        {"Alpha/d.c", "hit\n"},
        {"alpha/b/c.c", "hit\n"},
    };
    for (const auto& [name, text] : files) {
        fs::create_directories((top / name).parent_path());
        session.writeFile(name, text);
    }
    ASSERT_EQ(peerOutput(top, "git init -q", session.homeDirectory()), "");
    session.writeFile(".git/info/exclude", "secret.c\n");
    fs::create_directory_symlink("src", top / "linkdir");
    fs::create_symlink("main.c", top / "linkfile.c");
    peerOutput(top, "git add -f gen_x.c", session.homeDirectory());

    std::vector<std::string> expected;
    std::istringstream listed(peerOutput(top, "rg --files --no-config", session.homeDirectory()));
    for (std::string path; std::getline(listed, path);) {
        if (path.size() > 2 && (path.ends_with(".c") || path.ends_with(".C"))) {
            expected.push_back(path);
        }
    }
    std::sort(expected.begin(), expected.end(), WalkTools::walkOrder);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(searchRun(session, "**/*.c"), 0) << screenText(session);
    EXPECT_EQ(reportedNames(session.readFile("report.txt")), expected);
}

// A replacement over a tree: backups beside each rewritten file; ignored and hidden files
// and a file without a hit untouched.
TEST(TreeEndToEnd, AReplacementKeepsBackupsBesideEachFile) {
    Tmux::Session session;
    const fs::path top = session.directory();
    for (const char* name : {"a.c", "src/b.c", "src/lib/c.c", "src/gen.c", ".cache/d.c"}) {
        fs::create_directories((top / name).parent_path());
        session.writeFile(name, "int hit;\n");
    }
    session.writeFile("src/lib/none.c", "int other;\n");
    session.writeFile(".gitignore", "gen.c\n");
    ASSERT_EQ(peerOutput(top, "git init -q", session.homeDirectory()), "");
    session.start();
    const std::string answers[] = {"**/*.c", "hit", "y", "miss", "report.txt", "y"};
    for (std::size_t k = 0; k < std::size(answers); ++k) {
        session.waitForText(k == 0 ? "Enter File Name" : "Enter", 23);
        session.typeText(answers[k]);
        session.sendKeys({"Enter"});
    }
    EXPECT_EQ(session.waitForExit(), 0) << screenText(session);
    for (const char* name : {"a.c", "src/b.c", "src/lib/c.c"}) {
        EXPECT_EQ(session.readFile(name), "int miss;\n") << name;
        EXPECT_EQ(session.readFile(std::string(name) + ".BAK"), "int hit;\n") << name;
    }
    for (const char* name : {"src/gen.c", ".cache/d.c"}) {
        EXPECT_EQ(session.readFile(name), "int hit;\n") << name;
    }
    for (const char* name : {"src/gen.c.BAK", ".cache/d.c.BAK", "src/lib/none.c.BAK"}) {
        EXPECT_FALSE(session.fileExists(name)) << name;
    }
    EXPECT_EQ(session.readFile("src/lib/none.c"), "int other;\n");
}

// A bind mount of a parent inside the tree is not entered again: a replacement rewrites each
// file once, under the name the walk first gives it.
TEST(TreeEndToEnd, ABindMountOfAParentIsNotEnteredAgain) {
    Tmux::Session session;
    const fs::path top = session.directory();
    fs::create_directories(top / "tree/a/loop");
    session.writeFile("tree/f.c", "int hit;\n");
    session.writeFile("tree/a/g.c", "int hit;\n");
    const std::string loop = (top / "tree/a/loop").string();
    const bool mounted =
        ::mount((top / "tree").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) == 0;
    SKIP_UNLESS(mounted, "cannot bind-mount here (needs root)");
    // Unmounted however the test ends, before the session's directory is removed.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{loop};
    session.start();
    const std::string answers[] = {"tree/**/*.c", "hit", "y", "hit2", "report.txt", "y"};
    for (std::size_t k = 0; k < std::size(answers); ++k) {
        session.waitForText(k == 0 ? "Enter File Name" : "Enter", 23);
        session.typeText(answers[k]);
        session.sendKeys({"Enter"});
    }
    EXPECT_EQ(session.waitForExit(), 0) << screenText(session);
    EXPECT_EQ(reportedNames(session.readFile("report.txt")),
              (std::vector<std::string>{"tree/f.c", "tree/a/g.c"}));
    EXPECT_EQ(session.readFile("tree/f.c"), "int hit2;\n");
    EXPECT_EQ(session.readFile("tree/a/g.c"), "int hit2;\n");
    EXPECT_EQ(session.readFile("tree/f.c.BAK"), "int hit;\n");
}

// A subdirectory the user cannot read is passed over and named after the run, status 1; the
// report holds the rest.
TEST(TreeEndToEnd, AnUnreadableSubdirectoryIsNamedAfterTheRun) {
    Tmux::Options options;
    options.commandPrefix = unprivileged();
    Tmux::Session session(options);
    for (const char* name : {"src/a.c", "src/private/p.c", "src/z/z.c"}) {
        fs::create_directories((session.directory() / name).parent_path());
        session.writeFile(name, "int hit;\n");
    }
    openToNobody(session);
    for (const char* directory : {"src", "src/z"}) {
        fs::permissions(session.directory() / directory, fs::perms::all);
    }
    fs::permissions(session.directory() / "src/private", fs::perms::owner_all);
    EXPECT_EQ(searchRun(session, "src/**/*.c"), 1);
    EXPECT_NE(screenText(session).find("scrivora: Not searched: src/private: Permission denied"),
              std::string::npos)
        << screenText(session);
    EXPECT_EQ(reportedNames(session.readFile("report.txt")),
              (std::vector<std::string>{"src/a.c", "src/z/z.c"}));
}

// A .git the user cannot read ends the run with one line naming it, before any file is
// searched: a walk never goes on without its rules.
TEST(TreeEndToEnd, AGitDirectoryThatCannotBeReadEndsTheRun) {
    SKIP_UNLESS(std::system("command -v git >/dev/null") == 0, "git is not installed");
    Tmux::Options options;
    options.commandPrefix = unprivileged();
    Tmux::Session session(options);
    session.writeFile("a.c", "int hit;\n");
    ASSERT_EQ(peerOutput(session.directory(), "git init -q", session.homeDirectory()), "");
    openToNobody(session);
    fs::permissions(session.directory() / ".git", fs::perms::owner_all);
    EXPECT_EQ(searchRun(session, "**/*.c"), 1);
    const std::string line =
        "scrivora: Permission denied: " + (session.directory() / ".git").string();
    EXPECT_NE(screenText(session).find(line), std::string::npos) << screenText(session);
    EXPECT_EQ(reportedNames(session.readFile("report.txt")), std::vector<std::string>{});
}

// Esc typed during a walk ends it between two files in different directories. The run is
// held at a known file while the keys are typed: the test holds a write lease on d11/f.c, so
// the program's open of it waits until the keys are in the terminal's input and the lease is
// given up. The poll before d12's file then takes the x, the one before d13's the Esc.
TEST(TreeEndToEnd, EscStopsAWalkBetweenTwoFiles) {
    Tmux::Session session;
    for (int k = 10; k < 22; ++k) {
        const std::string directory = "d" + std::to_string(k);
        fs::create_directories(session.directory() / directory);
        session.writeFile(directory + "/f.c", "int hit;\n");
    }
    LeasedFile::typeEscWhileHeldAt(session, session.directory() / "d11/f.c", [&] {
        session.start();
        FormAnswers::answerSearch(session, {"**/*.c", "hit", "y", "report.txt"});
    });
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_EQ(reportedNames(session.readFile("report.txt")),
              (std::vector<std::string>{"d10/f.c", "d11/f.c", "d12/f.c"}));
}

} // namespace
