// scrivora --undo as a user meets it, in a real terminal over a real tree: after a replacement
// with backups and one file edited since, it gives every other file its old text back byte for
// byte (mode, extended attributes and hard links kept), removes the backups the run made but
// not one that was there before, names the edited file and leaves it and its backup alone,
// and names a file whose directory has gone since, status 1; a second --undo finds nothing to undo
// and changes nothing. After a run without backups it says nothing can be undone, status 1, and in
// a directory without a journal that there is nothing to undo, status 0.
#include "support/HostFiles.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

namespace fs = std::filesystem;

// Every name below directory with its bytes, mode, inode and link count.
using Tree = std::map<std::string, std::tuple<std::string, mode_t, ino_t, nlink_t>>;
Tree treeOf(const fs::path& directory) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        const std::string bytes =
            S_ISREG(status.st_mode) ? HostFiles::readBytes(entry.path()) : std::string();
        tree[fs::relative(entry.path(), directory).string()] = {bytes, status.st_mode,
                                                                status.st_ino, status.st_nlink};
    }
    return tree;
}

std::string attributeOf(const fs::path& path, const char* name) {
    char value[64];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("(none)")
                      : std::string(value, static_cast<std::size_t>(length));
}

// A session that runs the program in place's directory with place's home (and so its
// journals): a session runs the program once, and place itself is never started.
Tmux::Options optionsIn(const Tmux::Session& place) {
    Tmux::Options options;
    options.home = place.homeDirectory();
    options.commandPrefix = "cd '" + place.directory().string() + "' &&";
    return options;
}

// A replacement run of foo by bar over every .c file of the tree, in place's directory.
int replaceRun(const Tmux::Session& place, const std::string& backups) {
    Tmux::Session session(optionsIn(place));
    session.start();
    const auto answer = [&](const std::string& prompt, const std::string& text) {
        session.waitForText(prompt, 23);
        session.typeText(text);
        session.sendKeys({"Enter"});
    };
    answer("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", "**/*.c");
    answer("Enter search string or Esc to restart", "foo");
    answer("Enter Y or N as required, or press Esc to Restart", "y");
    answer("Enter Replacement String (Preceed File Text File Name With #T#", "bar");
    answer("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", "report.txt");
    answer("Enter Y or N as required, or press Esc to Restart", backups);
    return session.waitForExit();
}

// Runs scrivora --undo in place's directory.
struct Undo {
    int status = -1;
    std::vector<std::string> lines; // what it wrote, up to the shell's "[exit N]"
};
Undo undoIn(const Tmux::Session& place) {
    Tmux::Session session(optionsIn(place));
    session.start("--undo");
    Undo undo;
    undo.status = session.waitForExit();
    for (const std::string& line : session.lines()) {
        if (line.starts_with("[exit ")) {
            break;
        }
        undo.lines.push_back(line);
    }
    return undo;
}

struct Sample {
    std::string name;
    std::string oldText;
    std::string newText;
};

TEST(UndoEndToEnd, RestoresEveryFileButTheOneEditedSinceAndOnlyOnce) {
    const std::vector<Sample> samples = {
        {"a.c", "int foo = 1;\r\nfoo();\r\n", "int bar = 1;\r\nbar();\r\n"},
        {"c.c", "foo\n", "bar\n"},
        {"src/b.c", "foo\nlast foo", "bar\nlast bar"},
        {"src/e.c", "x foo\n", "x bar\n"},
        {"src/twin.c", "twin foo\n", "twin bar\n"},
        {"gone/x.c", "foo\n", "bar\n"},
    };
    Tmux::Session first;
    fs::create_directories(first.directory() / "src");
    fs::create_directories(first.directory() / "gone");
    for (const Sample& sample : samples) {
        first.writeFile(sample.name, sample.oldText);
    }
    first.writeFile("none.c", "nothing here\n");
    first.writeFile("c.c.BAK", "a backup from before\n");
    const fs::path dir = first.directory();
    fs::create_hard_link(dir / "src/twin.c", dir / "src/twin2.c");
    ::chmod((dir / "a.c").c_str(), 0640);
    ::chmod((dir / "src/b.c").c_str(), 0755);
    ASSERT_EQ(::setxattr((dir / "a.c").c_str(), "user.origin", "kept", 4, 0), 0)
        << "the file system takes no user attributes";
    const Tree before = treeOf(dir);

    ASSERT_EQ(replaceRun(first, "y"), 0);
    for (const Sample& sample : samples) {
        ASSERT_EQ(first.readFile(sample.name), sample.newText) << sample.name;
        ASSERT_TRUE(first.fileExists(sample.name + ".BAK")) << sample.name;
    }
    first.writeFile("src/e.c", "x bar\nedited since\n");
    fs::remove_all(dir / "gone");

    const Undo undo = undoIn(first);
    EXPECT_EQ(undo.status, 1);
    // Last file first; twin2.c is twin.c, rewritten once.
    EXPECT_EQ(undo.lines, (std::vector<std::string>{
                              "restored src/twin.c",
                              "left alone, changed since the run: src/e.c",
                              "restored src/b.c",
                              "left alone, changed since the run: gone/x.c",
                              "restored c.c",
                              "restored a.c",
                              "4 files restored, 2 files left alone",
                          }));
    const Tree after = treeOf(dir);
    for (const auto& [name, was] : before) {
        if (name == "src/e.c" || name == "c.c.BAK" || name.starts_with("gone")) {
            continue;
        }
        ASSERT_TRUE(after.count(name)) << name << " is gone";
        const auto& [bytes, mode, inode, links] = after.at(name);
        EXPECT_EQ(bytes, std::get<0>(was)) << name;
        EXPECT_EQ(mode, std::get<1>(was)) << name;
        EXPECT_EQ(links, std::get<3>(was)) << name;
    }
    EXPECT_EQ(std::get<2>(after.at("src/twin.c")), std::get<2>(after.at("src/twin2.c")));
    EXPECT_EQ(attributeOf(dir / "a.c", "user.origin"), "kept");
    // The run's backups are gone, but the one that was there before the run (now holding what
    // the run backed up) and the edited file's.
    for (const char* gone : {"a.c.BAK", "src/b.c.BAK", "src/twin.c.BAK"}) {
        EXPECT_FALSE(after.count(gone)) << gone;
    }
    EXPECT_EQ(first.readFile("c.c.BAK"), "foo\n");
    EXPECT_EQ(first.readFile("src/e.c"), "x bar\nedited since\n");
    EXPECT_EQ(first.readFile("src/e.c.BAK"), "x foo\n");
    EXPECT_FALSE(first.fileExists("none.c.BAK"));

    // The journal is spent.
    const Undo again = undoIn(first);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lines, (std::vector<std::string>{"nothing to undo here"}));
    EXPECT_EQ(treeOf(dir), after);
}

TEST(UndoEndToEnd, NothingCanBeUndoneAfterARunWithoutBackupsOrWhereNoRunWas) {
    Tmux::Session first;
    first.writeFile("a.c", "foo\n");
    {
        const Undo none = undoIn(first);
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.lines, (std::vector<std::string>{"nothing to undo here"}));
    }
    ASSERT_EQ(replaceRun(first, "y"), 0);
    // The next run keeps no backups: it replaces the journal of the one before.
    ASSERT_EQ(first.readFile("a.c"), "bar\n");
    first.writeFile("a.c", "foo\n");
    ASSERT_EQ(replaceRun(first, "n"), 0);
    ASSERT_EQ(first.readFile("a.c"), "bar\n");
    const Tree before = treeOf(first.directory());
    const Undo undo = undoIn(first);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.lines,
              (std::vector<std::string>{"scrivora: The last replacement run here kept no backups; "
                                        "nothing can be undone"}));
    EXPECT_EQ(treeOf(first.directory()), before);
}

} // namespace
