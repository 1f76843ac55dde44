// Which files a run of the real binary reads, in a real terminal over a real directory tree:
// relative and absolute directories, wildcards, names that are devices elsewhere, links,
// two files of one base name, the report among the files matched, a file that is no text.
// Each run's directory is compared before and after: nothing appears that was not asked for.
#include "support/HostFiles.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every file and directory under root with its bytes; a link shows where it points.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "<dir>";
        } else {
            tree[name] = HostFiles::readBytes(entry.path());
        }
    }
    return tree;
}

// The names the report's hit lines start with: the files read that hold a hit.
std::vector<std::string> namesInReport(const std::string& report) {
    std::vector<std::string> names;
    std::istringstream lines(report);
    std::string line;
    for (int k = 0; std::getline(lines, line); ++k) {
        if (k >= 6 && !line.empty() && line[0] != ' ') {
            names.push_back(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

struct Job {
    std::string fileSpec;
    std::string searchText;
    std::string replacement; // empty: a search only
    std::string output = "report.txt";
    std::string backups = "y";
};

// Answers the form and waits for the program's end; returns its exit status.
int runJob(Tmux::Session& session, const Job& job) {
    session.start();
    auto answer = [&](const std::string& prompt, const std::string& text) {
        session.waitForText(prompt, 23);
        if (!text.empty()) {
            session.typeText(text);
        }
        session.sendKeys({"Enter"});
    };
    answer("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", job.fileSpec);
    answer("Enter search string or Esc to restart", job.searchText);
    answer("Enter Y or N as required, or press Esc to Restart", "y");
    answer("Enter Replacement String (Preceed File Text File Name With #T#", job.replacement);
    answer("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", job.output);
    if (!job.replacement.empty()) {
        answer("Enter Y or N as required, or press Esc to Restart", job.backups);
    }
    return session.waitForExit();
}

// Ordinary files of a Linux source tree, some named like devices, one subdirectory whose
// name matches *.C, a file without an extension.
void writeTree(const Tmux::Session& session) {
    fs::create_directories(session.directory() / "src");
    fs::create_directories(session.directory() / "lib");
    for (const char* name : {"main.c", "main.cpp", "NOEXT", "aux.c", "con.c", "nul.c", "com2.c",
                             "src/inner.c", "lib/util.h"}) {
        session.writeFile(name, "int foo;\r\n");
    }
    fs::create_directories(session.directory() / "dirs.c");
}

struct SpecCase {
    const char* name;
    std::string fileSpec; // typed in the program's directory, .../work (an absolute path
                          // would not fit the field: the run's tests cover it)
    std::vector<std::string> read;
};

TEST(RunFilesEndToEnd, EachSpecificationReadsItsFilesAndLeavesNothingBehind) {
    const std::vector<SpecCase> cases = {
        {"relative directory with \\", "SRC\\*.c", {"src\\inner.c"}},
        {"relative directory with /", "lib/*.h", {"lib/util.h"}},
        {"parent directory", "..\\work\\LIB\\*.h", {"..\\work\\lib\\util.h"}},
        {"*.*", "*.*", {"NOEXT", "aux.c", "com2.c", "con.c", "main.c", "main.cpp", "nul.c"}},
        {"*.C* in any case", "*.C*", {"aux.c", "com2.c", "con.c", "main.c", "main.cpp", "nul.c"}},
        {"? is one character", "?o??.c", {"com2.c"}},
        {"no dot reaches NAME and NAME.anything", "MAIN", {"main.c", "main.cpp"}},
        {"*. is names without extension", "*.", {"NOEXT"}},
        {"a name matching nothing", "*.xyz", {}},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tmux::Session session;
        writeTree(session);
        session.writeFile("orv.cfg", ""); // the form would make it: it is there before
        const std::map<std::string, std::string> before = treeOf(session.directory());
        EXPECT_EQ(runJob(session, {c.fileSpec, "foo", "", "report.txt", "y"}), 0);
        EXPECT_EQ(namesInReport(session.readFile("report.txt")), c.read);
        std::map<std::string, std::string> after = treeOf(session.directory());
        EXPECT_EQ(after.erase("report.txt"), 1u);
        after.erase("orv.cfg");
        std::map<std::string, std::string> expected = before;
        expected.erase("orv.cfg");
        EXPECT_EQ(after, expected);
    }
}

// aux.c, con.c, nul.c and com2.c are files to rewrite; NUL typed as the target still
// discards the report, and no file of that name appears.
TEST(RunFilesEndToEnd, DeviceNamedFilesAreRewrittenAndNulStillDiscards) {
    Tmux::Session session;
    writeTree(session);
    EXPECT_EQ(runJob(session, {"*.c", "foo", "bar", "nul"}), 0);
    for (const std::string base : {"aux", "con", "nul", "com2", "main"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(session.readFile(base + ".c"), "int bar;\r\n");
        EXPECT_EQ(session.readFile(base + ".c.BAK"), "int foo;\r\n");
    }
    EXPECT_FALSE(session.fileExists("NUL"));
    EXPECT_FALSE(session.fileExists("nul"));
    EXPECT_FALSE(session.fileExists("report.txt"));
}

// A link and its target both match: a replacement passes over the link and rewrites the
// file once, under its own name, its backup holding the text from before the run; a search
// reads the file once, through the name it comes to first.
TEST(RunFilesEndToEnd, LinkAndTargetAreReadOnce) {
    Tmux::Session session;
    session.writeFile("target.c", "foo\r\n");
    fs::create_symlink("target.c", session.directory() / "link.c");
    EXPECT_EQ(runJob(session, {"*.c", "foo", "foofoo"}), 0);
    EXPECT_EQ(session.readFile("target.c"), "foofoo\r\n"); // twice would be foofoofoo
    EXPECT_TRUE(fs::is_symlink(session.directory() / "link.c"));
    EXPECT_EQ(session.readFile("target.c.BAK"), "foo\r\n");
    EXPECT_FALSE(session.fileExists("link.c.BAK")) << "written through the link";
    EXPECT_EQ(namesInReport(session.readFile("report.txt")),
              (std::vector<std::string>{"target.c"}));
    Tmux::Session search;
    search.writeFile("target.c", "foo\r\n");
    fs::create_symlink("target.c", search.directory() / "link.c");
    EXPECT_EQ(runJob(search, {"*.c", "foo", ""}), 0);
    EXPECT_EQ(namesInReport(search.readFile("report.txt")), (std::vector<std::string>{"link.c"}));
}

// Two runs in a row over *.* in a directory with MAIN.C and MAIN.CPP, the report among the
// files matched: each backup (the whole name and .BAK) holds its own file's text from before
// that run, no backup is read or rewritten, and the report is never read.
TEST(RunFilesEndToEnd, TwoRunsOverEveryFileKeepEachBackup) {
    Tmux::Session session;
    session.writeFile("MAIN.C", "foo c\r\n");
    session.writeFile("MAIN.CPP", "foo cpp\r\n");
    EXPECT_EQ(runJob(session, {"*.*", "foo", "bar"}), 0);
    EXPECT_EQ(namesInReport(session.readFile("report.txt")),
              (std::vector<std::string>{"MAIN.C", "MAIN.CPP"}));
    const std::map<std::string, std::string> afterFirst = {
        {"MAIN.C", "bar c\r\n"},
        {"MAIN.C.BAK", "foo c\r\n"},
        {"MAIN.CPP", "bar cpp\r\n"},
        {"MAIN.CPP.BAK", "foo cpp\r\n"},
    };
    for (const auto& [name, text] : afterFirst) {
        EXPECT_EQ(session.readFile(name), text) << name;
    }

    // The second run, in a fresh terminal, over the directory the first one left.
    Tmux::Session again;
    for (const auto& entry : fs::directory_iterator(session.directory())) {
        again.writeFile(entry.path().filename().string(), HostFiles::readBytes(entry.path()));
    }
    EXPECT_EQ(runJob(again, {"*.*", "bar", "baz"}), 0);
    EXPECT_EQ(namesInReport(again.readFile("report.txt")),
              (std::vector<std::string>{"MAIN.C", "MAIN.CPP"}));
    std::map<std::string, std::string> afterSecond = {
        {"MAIN.C", "baz c\r\n"},
        {"MAIN.C.BAK", "bar c\r\n"},
        {"MAIN.CPP", "baz cpp\r\n"},
        {"MAIN.CPP.BAK", "bar cpp\r\n"},
    };
    std::map<std::string, std::string> files = treeOf(again.directory());
    for (auto it = files.begin(); it != files.end();) {
        const bool own = it->first == "report.txt" || it->first == "orv.cfg";
        it = own ? files.erase(it) : std::next(it);
    }
    EXPECT_EQ(files, afterSecond);
}

// A file that holds a zero byte is reported but neither rewritten nor backed up; the text
// file beside it is.
TEST(RunFilesEndToEnd, FileWithAZeroByteIsReportedNotRewritten) {
    Tmux::Session session;
    const std::string binary("foo\0bar\r\nfoo\r\n", 13);
    session.writeFile("bin.c", binary);
    session.writeFile("text.c", "foo\r\n");
    EXPECT_EQ(runJob(session, {"*.c", "foo", "bar"}), 0);
    EXPECT_EQ(namesInReport(session.readFile("report.txt")),
              (std::vector<std::string>{"bin.c", "text.c"}));
    EXPECT_EQ(session.readFile("bin.c"), binary);
    EXPECT_FALSE(session.fileExists("bin.c.BAK"));
    EXPECT_FALSE(session.fileExists("bin.OLD"));
    EXPECT_EQ(session.readFile("text.c"), "bar\r\n");
    EXPECT_EQ(session.readFile("text.c.BAK"), "foo\r\n");
}

} // namespace

namespace metadata {

// The value of a user extended attribute, or nothing when the file has none by that name.
std::optional<std::string> attributeOf(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(value, static_cast<std::size_t>(length));
}

// What getfacl prints of the file's ACL entries, without its comment lines.
std::string aclOf(const fs::path& path) {
    const std::string command = "getfacl -cp '" + path.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

} // namespace metadata

// What a user set on a file survives its rewrite: a second hard link shows the new text,
// the owner and group, the permission bits, a user extended attribute and an ACL stay; a
// file that may only be read is refused, also for root, and left as it was.
TEST(RunFilesEndToEnd, LinksOwnerAttributesAndAclSurviveARewrite) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    session.writeFile("meta.c", "foo\r\nbar\r\n");
    const bool asRoot = ::geteuid() == 0;
    SKIP_UNLESS(asRoot, "changing a file's owner needs root");
    ASSERT_EQ(::chown((dir / "meta.c").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod((dir / "meta.c").c_str(), 0640), 0);
    const bool attributes = ::setxattr((dir / "meta.c").c_str(), "user.origin", "kept", 4, 0) == 0;
    SKIP_UNLESS(attributes, "the file system holds no user extended attributes");
    const bool acl =
        std::system(("setfacl -m u:4444:r '" + (dir / "meta.c").string() + "'").c_str()) == 0;
    SKIP_UNLESS(acl, "setfacl is missing or the file system holds no ACLs");
    const std::string aclBefore = metadata::aclOf(dir / "meta.c");
    ASSERT_NE(aclBefore.find("user:4444:r"), std::string::npos) << aclBefore;
    session.writeFile("zlocked.c", "foo\r\n");
    ASSERT_EQ(::chmod((dir / "zlocked.c").c_str(), 0444), 0);

    EXPECT_EQ(runJob(session, {"*.c", "foo", "qux", "report.txt", "n"}), 1);
    // The read-only file comes last in the listing: the run ends there, naming it.
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    EXPECT_NE(screen.find("scrivora: Permission denied: zlocked.c"), std::string::npos) << screen;
    EXPECT_EQ(session.readFile("zlocked.c"), "foo\r\n");

    struct stat status {};
    ASSERT_EQ(::stat((dir / "meta.c").c_str(), &status), 0);
    EXPECT_EQ(session.readFile("meta.c"), "qux\r\nbar\r\n");
    EXPECT_EQ(status.st_uid, 4242u);
    EXPECT_EQ(status.st_gid, 4343u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(metadata::attributeOf(dir / "meta.c", "user.origin"),
              std::optional<std::string>("kept"));
    EXPECT_EQ(metadata::aclOf(dir / "meta.c"), aclBefore);
}

// Both names of a file with two hard links show its new text after the run.
TEST(RunFilesEndToEnd, BothHardLinksShowTheNewText) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    session.writeFile("twin.c", "int foo;\n");
    fs::create_hard_link(dir / "twin.c", dir / "twin.h");
    EXPECT_EQ(runJob(session, {"*.c", "foo", "qux", "report.txt", "n"}), 0);
    EXPECT_EQ(session.readFile("twin.c"), "int qux;\n");
    EXPECT_EQ(session.readFile("twin.h"), "int qux;\n");
    EXPECT_EQ(fs::hard_link_count(dir / "twin.c"), 2u);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".scrivora"), std::string::npos)
            << "left behind: " << entry.path();
    }
}

namespace hostnames {

// The report's entries: each file's name (the text before its first line number) and its
// line numbers, continuation lines included.
std::map<std::string, std::vector<long>> reportNumbers(const std::string& report) {
    std::map<std::string, std::vector<long>> files;
    std::istringstream lines(report);
    std::string line;
    std::string current;
    const std::regex entry("(.*?[^ ]) +([0-9]+( +[0-9]+)*)\r?");
    for (int k = 0; std::getline(lines, line); ++k) {
        std::smatch parts;
        if (k < 6 || line.empty()) {
            continue;
        }
        std::string numbers = line; // a continuation: only numbers
        if (line[0] != ' ') {
            if (!std::regex_match(line, parts, entry)) {
                continue;
            }
            current = parts[1];
            numbers = parts[2];
        }
        std::istringstream in(numbers);
        for (long number = 0; in >> number;) {
            files[current].push_back(number);
        }
    }
    return files;
}

std::vector<std::string> namesOf(const std::map<std::string, std::vector<long>>& numbers) {
    std::vector<std::string> names;
    for (const auto& [name, lines] : numbers) {
        names.push_back(name);
    }
    return names;
}

// The report names the files as they are on disk, in byte order, and the run opens no
// FIFO; a name with a control byte is shown escaped.
TEST(HostNamesEndToEnd, TheReportOfEveryFileNamesEachAsOnDiskInByteOrder) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    for (const char* name : {"\xc3\x9cn\xc3\xaf"
                             "code.py",
                             "my file.txt", "a.tar.gz", "LineMatcher.cpp", "Makefile", ".hidden",
                             "ctl\x01.c", "b.json", "x.cc", "main.c.BAK"}) {
        session.writeFile(name, "GOSUB\n");
    }
    ASSERT_EQ(::mkfifo((dir / "pipe.c").c_str(), 0600), 0);
    fs::create_directories(dir / "sub.d");
    EXPECT_EQ(runJob(session, {"*.*", "GOSUB", ""}), 0);
    const std::string report = session.readFile("report.txt");
    EXPECT_EQ(namesOf(reportNumbers(report)),
              (std::vector<std::string>{"LineMatcher.cpp", "Makefile", "a.tar.gz", "b.json",
                                        "ctl\\x01.c", "my file.txt", "x.cc",
                                        "\xc3\x9cn\xc3\xaf"
                                        "code.py"}))
        << report;
    // In the report's own order, too (the map above sorts).
    EXPECT_LT(report.find("Makefile"), report.find("a.tar.gz"));
    EXPECT_LT(report.find("x.cc"), report.find("\xc3\x9cn"));
    EXPECT_FALSE(session.fileExists("REPORT.TXT"));
    EXPECT_FALSE(session.fileExists("tstmp.txt"));
}

// A report written at "Main.c" beside main.c is a file of its own: main.c is left alone.
TEST(HostNamesEndToEnd, AReportTypedAsMainCLeavesMainCAlone) {
    Tmux::Session session;
    session.writeFile("main.c", "int GOSUB;\n");
    EXPECT_EQ(runJob(session, {"*.c", "GOSUB", "", "Main.c"}), 0);
    EXPECT_EQ(session.readFile("main.c"), "int GOSUB;\n");
    EXPECT_EQ(namesOf(reportNumbers(session.readFile("Main.c"))),
              (std::vector<std::string>{"main.c"}));
}

// A file with a hard link outside the directory named is reported, not rewritten, and
// named after the run; the run ends with status 1. The file beside it is rewritten.
TEST(HostNamesEndToEnd, AFileLinkedFromOutsideIsNotRewritten) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    session.writeFile("a.c", "int foo;\n");
    session.writeFile("b.c", "int foo;\n");
    const fs::path outside = dir.parent_path() / "snapshot-a.c";
    fs::create_hard_link(dir / "a.c", outside);
    EXPECT_EQ(runJob(session, {"*.c", "foo", "bar", "report.txt", "n"}), 1);
    EXPECT_EQ(session.readFile("a.c"), "int foo;\n");
    EXPECT_EQ(HostFiles::readBytes(outside), "int foo;\n");
    EXPECT_EQ(session.readFile("b.c"), "int bar;\n");
    EXPECT_EQ(namesOf(reportNumbers(session.readFile("report.txt"))),
              (std::vector<std::string>{"a.c", "b.c"}));
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    EXPECT_NE(screen.find("scrivora: Not replaced: a.c: linked outside the files searched\n"),
              std::string::npos)
        << screen;
}

// The output of a command as text.
std::string commandOutput(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe != nullptr) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe);
        if (count == 0) {
            break;
        }
        out.append(buffer, count);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

// A tree nobody here wrote: a directory of a few hundred files the cmake-data package
// installs, copied with every name. The line numbers of each file in the report are those
// grep -n -F gives under the file's own name, and the directory typed in another case is
// shown as on disk.
TEST(HostNamesEndToEnd, ARealDirectoryReportsTheLinesGrepFinds) {
    std::optional<fs::path> source;
    for (const auto& entry : fs::directory_iterator("/usr/share")) {
        const fs::path platform = entry.path() / "Modules" / "Platform";
        if (entry.path().filename().string().rfind("cmake-", 0) == 0 &&
            fs::is_directory(platform)) {
            source = platform;
        }
    }
    SKIP_UNLESS(source.has_value(), "no /usr/share/cmake-*/Modules/Platform");
    Tmux::Session session;
    const fs::path copy = session.directory() / "Platform";
    fs::copy(*source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    EXPECT_EQ(runJob(session, {"platform/*.*", "CMAKE_C", ""}), 0);
    std::map<std::string, std::vector<long>> fromGrep;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(copy)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string name = entry.path().filename().string();
        std::istringstream lines(
            commandOutput("cd '" + copy.string() + "' && grep -n -F -- CMAKE_C '" + name + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            fromGrep["Platform/" + name].push_back(std::stol(line.substr(0, line.find(':'))));
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_GT(fromGrep.size(), 20u);
    EXPECT_EQ(reportNumbers(session.readFile("report.txt")), fromGrep);
}

} // namespace hostnames
