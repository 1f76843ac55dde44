/*
 * Runs whole DIR command lines through CommandShell::run with the output sent to a file, then
 * reads that file back and checks its text. The fixture fills a temporary directory with awkward
 * names and fixed dates; relative names in the commands land there, so the output file is itself
 * one of the files that DIR lists. Most tests go through dir(), which returns the lines, and
 * entries(), which cuts off the heading and the summary. The rest check missing paths, unknown
 * commands, reading a listing back item by item, and names full of shell characters.
 */
#include "platform/CommandShell.h"

#include "platform/DosNames.h"
#include "platform/Files.h"
#include "platform/RunError.h"
#include "support/RunFailure.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets the last change of name to a local date and time.
void setTime(const TempDirectory& scratch, const std::string& name, int year, int month, int day,
             int hour, int minute) {
    // std::tm counts years from 1900 and months from 0, so 1993-01-02 becomes 93, 0, 2. The -1 in
    // tm_isdst lets mktime work out daylight saving for that date; a fixed 0 could shift the July
    // stamps by an hour in some time zones.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // The first stamp is the access time, the second the modification time. AT_SYMLINK_NOFOLLOW
    // puts the stamp on link.c itself and not on the MAIN.BAS it points to.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch.pathOf(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << name;
}

// The lines of a listing; every line must end with carriage return and line feed.
std::vector<std::string> linesOf(const std::string& text) {
    // Empty lines are kept, so "\r\nA\r\n" gives "" and "A". A tail without its line end fails the
    // test and is left out, but the lines before it are still returned.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without carriage return and line feed: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class CommandShellTest : public ::testing::Test {
  protected:
    // A directory with every kind of name the listing must cope with.
    void SetUp() override {
        // Names resolved in an earlier test's directory must not carry over into this one.
        DosNames::forgetCache();
        // The sizes are picked for their commas: 1234 shows one, 1234567 shows two, and the empty
        // file shows a plain 0.
        scratch.write("MAIN.BAS", std::string(1234, 'm'));
        scratch.write("x.c", "12345");
        scratch.write("README.TXT", "upper");
        scratch.write("Readme.txt", "mixed");
        scratch.write("longfilename.c", "");
        // Written after longfilename.c, yet it gets LONGFI~1: aliases are numbered in byte order
        // of the names, and '2' sorts before 'n'.
        scratch.write("longfile2.c", std::string(1234567, 'l'));
        scratch.write("my file.c", "b");
        scratch.write("a.b.c", "dots");
        scratch.write("NOEXT", "n");
        scratch.write(".hidden.c", "hidden");
        scratch.write("src/inner.c", "inner");
        // The listing gives the link the size of its target, 1,234, and not the length of the
        // link.
        fs::create_symlink("MAIN.BAS", scratch.pathOf("link.c"));
        setTime(scratch, "MAIN.BAS", 1993, 1, 2, 14, 5);
        setTime(scratch, "x.c", 2001, 12, 31, 9, 7);
        setTime(scratch, "README.TXT", 1999, 7, 4, 12, 0);
        setTime(scratch, "Readme.txt", 1999, 7, 4, 0, 30);
        // Stamps come after all the writes, since creating inner.c inside src would otherwise move
        // that directory's time to today. The hidden file needs no stamp because it is not listed.
        for (const char* name :
             {"longfilename.c", "longfile2.c", "my file.c", "a.b.c", "NOEXT", "src", "link.c"}) {
            setTime(scratch, name, 1993, 1, 2, 14, 5);
        }
    }
    void TearDown() override {
        // The test that reads items leaves its work file open, so it is closed here, while the
        // temporary directory still exists. A failure to close is swallowed so that it does not
        // count against the test.
        try {
            Files::closeAll();
        } catch (const RunError::Failure&) {
        }
    }

    // Runs DIR for spec into the work file and returns its lines.
    std::vector<std::string> dir(const std::string& spec) {
        CommandShell::run("dir " + spec + " > tstmp.txt");
        return linesOf(scratch.read("tstmp.txt"));
    }

    // The entry lines of a listing: what stands between the heading and the summary.
    static std::vector<std::string> entries(const std::vector<std::string>& lines) {
        // The heading takes five lines (blank, volume, serial, directory, blank) and the summary
        // two. A "File not found" listing has only six lines and so gives no entries; 21 lines
        // give 14.
        if (lines.size() < 7) {
            return {};
        }
        return std::vector<std::string>(lines.begin() + 5, lines.end() - 2);
    }

    TempDirectory scratch;
};

TEST_F(CommandShellTest, ListsEveryNameInTheOldLayout) {
    const auto lines = dir("*.*");
    // An assertion and not an expectation, because the fixed indexes below need these lines to
    // exist.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " Volume in drive C has no label");
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(" Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}")))
        << lines[2];
    // The temporary directory's own DOS name depends on its neighbours, which other tests
    // keep changing; the headings of subdirectories are checked below.
    EXPECT_EQ(lines[3].substr(0, 17), " Directory of C:\\");
    EXPECT_EQ(lines[4], "");
    // Entries stand in byte order of their DOS names, with "." and ".." first. The three strings
    // that stop after 27 characters leave the date and time open. TSTMP.TXT has size 0 because it
    // is measured before the listing's own text reaches it.
    const std::vector<std::string> expected = {
        ".            <DIR>         ",
        "..           <DIR>         ",
        "AB~1     C               4 01-02-93   2:05p",
        "LINK     C           1,234 01-02-93   2:05p",
        "LONGFI~1 C       1,234,567 01-02-93   2:05p",
        "LONGFI~2 C               0 01-02-93   2:05p",
        "MAIN     BAS         1,234 01-02-93   2:05p",
        "MYFILE~1 C               1 01-02-93   2:05p",
        "NOEXT                    1 01-02-93   2:05p",
        "README   TXT             5 07-04-99  12:00p",
        "README~1 TXT             5 07-04-99  12:30a",
        "SRC          <DIR>         01-02-93   2:05p",
        "TSTMP    TXT             0 ",
        "X        C               5 12-31-01   9:07a",
    };
    const auto listed = entries(lines);
    ASSERT_EQ(listed.size(), expected.size());
    // Sixteen characters: eight of date, two blanks and six of time, with a blank in place of a
    // leading zero in the hour. Added to the first 27 they make the full width of 43.
    const std::regex stamp("[01][0-9]-[0-3][0-9]-[0-9]{2}  [ 1][0-9]:[0-5][0-9][ap]");
    for (std::size_t index = 0; index < expected.size(); ++index) {
        // Entries made during the test ("." and the work file) show today's date; the rest
        // are checked to the last column.
        if (expected[index].size() == 27) {
            EXPECT_EQ(listed[index].substr(0, 27), expected[index]);
            EXPECT_EQ(listed[index].size(), 43u) << listed[index];
            EXPECT_TRUE(std::regex_match(listed[index].substr(27), stamp)) << listed[index];
        } else {
            EXPECT_EQ(listed[index], expected[index]);
        }
    }
    // The columns, counted from 1: base 1-8, extension 10-12, size ending in 26, date 28-35,
    // time 38-43; "<DIR>" in 14-18.
    const std::string& main = listed[6];
    // substr counts from 0, so column 10 is offset 9 and column 38 is offset 37. Entry 6 is
    // MAIN.BAS and entry 11 is SRC.
    EXPECT_EQ(main.substr(0, 8), "MAIN    ");
    EXPECT_EQ(main.substr(9, 3), "BAS");
    EXPECT_EQ(main.substr(12, 14), "         1,234");
    EXPECT_EQ(main.substr(27, 8), "01-02-93");
    EXPECT_EQ(main.substr(37, 6), " 2:05p");
    EXPECT_EQ(listed[11].substr(13, 5), "<DIR>");
    // Directories count among the 14 but add no bytes: 4 + 1,234 + 1,234,567 + 0 + 1,234 + 1 + 1 +
    // 5 + 5 + 0 + 5 = 1,237,056.
    EXPECT_EQ(lines[lines.size() - 2], "       14 file(s)      1,237,056 bytes");
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(".", &volume), 0);
    const std::string freeLine = lines.back();
    ASSERT_EQ(freeLine.size(), 43u) << freeLine;
    EXPECT_EQ(freeLine.substr(32), " bytes free");
    // The number is right-aligned in 32 columns with commas, so both blanks and commas must go
    // before it can be parsed.
    std::string digits;
    for (char character : freeLine.substr(0, 32)) {
        if (character != ' ' && character != ',') {
            digits += character;
        }
    }
    const double reported = std::stod(digits);
    const double actual =
        static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize);
    // Other processes may use or free space between the listing and the statvfs call. One percent
    // covers that on a large volume, and the fixed ten million bytes cover it when little is free.
    EXPECT_NEAR(reported, actual, actual * 0.01 + 1e7);
}

TEST_F(CommandShellTest, WildcardsFollowTheOldRules) {
    struct Case {
        std::string spec;
        std::vector<std::string> names; // base and extension as the listing shows them
    };
    // Patterns are matched against the DOS names, not the host names, so "*.C" finds my file.c as
    // MYFILE~1. The work file shows up wherever a pattern covers it, as in "*.T*", but not under
    // src. The last case drops the first character of the path, its slash, because "C:/" already
    // supplies one.
    const std::vector<Case> cases = {
        {"*.C",
         {"AB~1     C", "LINK     C", "LONGFI~1 C", "LONGFI~2 C", "MYFILE~1 C", "X        C"}},
        {"noext", {"NOEXT   "}},
        // A name without a dot is NAME.*; "*." is every name without an extension.
        {"*",
         {".       ", "..      ", "AB~1     C", "LINK     C", "LONGFI~1 C", "LONGFI~2 C",
          "MAIN     BAS", "MYFILE~1 C", "NOEXT   ", "README   TXT", "README~1 TXT", "SRC     ",
          "TSTMP    TXT", "X        C"}},
        {"*.", {".       ", "..      ", "NOEXT   ", "SRC     "}},
        {"main", {"MAIN     BAS"}},
        {"README~?", {"README~1 TXT"}},
        {"?.C", {"X        C"}},
        {"LONGFI~?.?", {"LONGFI~1 C", "LONGFI~2 C"}},
        {"MAIN.?A?", {"MAIN     BAS"}},
        {"*.T*", {"README   TXT", "README~1 TXT", "TSTMP    TXT"}},
        {"RE*ME.TXT", {"README   TXT", "README~1 TXT"}},
        {"readme~1.txt", {"README~1 TXT"}},
        {"longfilename.c", {}}, // cut to LONGFILE.C, as the old system did
        {"C:*.BAS", {"MAIN     BAS"}},
        {" *.BAS", {"MAIN     BAS"}},
        {"src\\*.*", {".       ", "..      ", "INNER    C"}},
        {"SRC", {".       ", "..      ", "INNER    C"}},
        {"C:/" + scratch.path().substr(1) + "/*.bas", {"MAIN     BAS"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const std::string& line : entries(dir(c.spec))) {
            // Keeps base and extension without trailing blanks. The search runs backwards from
            // offset 11: for NOEXT it stops at 4, giving five characters, and for X.C at 9, giving
            // ten.
            names.push_back(
                line.substr(0, std::min<std::size_t>(12, line.find_last_not_of(' ', 11) + 1)));
        }
        std::vector<std::string> expected;
        // The table's names carry padding too, so they are trimmed in the same way before the
        // comparison.
        for (const std::string& name : c.names) {
            expected.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        }
        EXPECT_EQ(names, expected) << "dir " << c.spec;
    }
}

TEST_F(CommandShellTest, TheDirectoryHeadingNamesTheListedDirectory) {
    scratch.write("src/Long Name/x.c", "");
    // Three spellings of one directory: by alias with a pattern, by host name with no pattern, and
    // relative to the drive with a trailing backslash. The heading must come out the same for
    // each.
    for (const std::string spec : {"SRC\\LONGNA~1\\*.C", "src\\long name", "C:SRC\\LONGNA~1\\"}) {
        const std::string heading = dir(spec)[3];
        EXPECT_EQ(heading.substr(0, 17), " Directory of C:\\") << spec;
        // The expected tail is 13 characters long. What stands between it and "C:\" is the
        // temporary directory's own path, which varies.
        EXPECT_EQ(heading.substr(heading.size() - 13), "\\SRC\\LONGNA~1") << spec;
    }
    EXPECT_EQ(dir("C:\\")[3], " Directory of C:\\");
    // The root has no "." and "..".
    for (const std::string& line : dir("C:\\*")) {
        EXPECT_NE(line.substr(0, 2), "..");
    }
}

TEST_F(CommandShellTest, ASpecThatMatchesNothingGivesTheHeadingAndFileNotFound) {
    const auto lines = dir("NOTHING.X");
    // Five heading lines and the message; no summary follows.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], " Volume in drive C has no label");
    EXPECT_EQ(lines[5], "File not found");
}

TEST_F(CommandShellTest, AMissingDirectoryIsARunTimeErrorAfterTheWorkFileIsMade) {
    // The message repeats the spec as it was typed, without the "dir" and the redirection.
    EXPECT_EQ(failureOf([this] { dir("C:\\NOPE\\*.C"); }), "Path not found: C:\\NOPE\\*.C");
    // The setup makes no tstmp.txt, so an empty one shows that the output file was opened before
    // the path was looked up.
    EXPECT_EQ(scratch.read("tstmp.txt"), "");
    // Here the path exists but is a file, and below the drive is not C:; both count as a missing
    // path.
    EXPECT_EQ(failureOf([this] { dir("MAIN.BAS\\*.*"); }), "Path not found: MAIN.BAS\\*.*");
    EXPECT_EQ(failureOf([this] { dir("D:*.C"); }), "Path not found: D:*.C");
}

TEST_F(CommandShellTest, TheRedirectionFileIsEmptiedBeforeTheListingIsMade) {
    // Old content of 5000 bytes would show as 5,000 in the listing if the file were emptied only
    // when the text is written.
    scratch.write("tstmp.txt", std::string(5000, 'x'));
    const auto listed = entries(dir("*.TXT"));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].substr(0, 27), "TSTMP    TXT             0 ");
}

TEST_F(CommandShellTest, OtherCommandsAnswerBadCommandOrFileName) {
    // "dirx" shows that the whole command word must match, not just its first three letters. All
    // three commands share out.txt, so the exact comparison also shows that each run replaces the
    // text of the one before.
    for (const std::string line :
         {"copy MAIN.BAS MAIN.BAK > out.txt", "dirx *.* > out.txt", "DEL *.* > out.txt"}) {
        CommandShell::run(line);
        EXPECT_EQ(scratch.read("out.txt"), "Bad command or file name\r\n") << line;
    }
    EXPECT_TRUE(scratch.exists("MAIN.BAS"));
    // Nothing is read back here; the command only has to finish without a failure, in mixed case
    // and with a device as its target.
    CommandShell::run("Dir main.bas > NUL");
    CommandShell::run("DIR *.BAS > out.txt");
    EXPECT_EQ(entries(linesOf(scratch.read("out.txt"))).size(), 1u);
}

TEST_F(CommandShellTest, ItemsOfAListingSplitAtTheCommaInASize) {
    CommandShell::run("dir *.BAS > tstmp.txt");
    Files::openInput(Files::workFile, "TSTMP.TXT");
    std::vector<std::string> items;
    while (!Files::atEnd(Files::workFile)) {
        // An item ends at a comma or at a line end, and blanks in front of it are dropped while
        // those inside stay. The size 1,234 therefore splits into the end of one item and the
        // start of the next. The heading gives five items, the entry two, the file count two and
        // the free space at least one: ten.
        items.push_back(Files::readItem(Files::workFile));
    }
    // The heading, the entry and the file count; the free space comes in as many pieces as
    // its commas make.
    ASSERT_GE(items.size(), 10u);
    EXPECT_EQ(items[0], "");
    EXPECT_EQ(items[1], "Volume in drive C has no label");
    EXPECT_EQ(items[3].substr(0, 16), "Directory of C:\\");
    EXPECT_EQ(items[4], "");
    EXPECT_EQ(items[5], "MAIN     BAS         1");
    EXPECT_EQ(items[6], "234 01-02-93   2:05p");
    EXPECT_EQ(items[7], "1 file(s)          1");
    EXPECT_EQ(items[8], "234 bytes");
    EXPECT_EQ(items.back().substr(items.back().size() - 10), "bytes free");
}

// Names a shell would act on: each must be taken as nothing but a name.
TEST_F(CommandShellTest, NoCharacterOfASpecOrFileNameRunsAnythingOrTouchesAnotherFile) {
    // The names present before any command runs; every case is measured against this set.
    const std::set<std::string> before = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }();
    struct Case {
        std::string spec;
        std::string file;
    };
    // The first group puts shell syntax into the spec, the second into the output name. In "dir
    // *.C > pwned > tstmp.txt" the last ">" names the output file and the earlier one stays part
    // of the spec. An output name with blanks, quotes or "|" is taken whole.
    const std::vector<Case> cases = {
        {"*.C; touch pwned", "tstmp.txt"},
        {"*.C | touch pwned", "tstmp.txt"},
        {"*.C && touch pwned", "tstmp.txt"},
        {"$(touch pwned)", "tstmp.txt"},
        {"`touch pwned`", "tstmp.txt"},
        {"*.C > pwned", "tstmp.txt"},
        {"*.C < pwned", "tstmp.txt"},
        {"\"*.C\" ; touch pwned ; \"", "tstmp.txt"},
        {"'*.C' & touch pwned", "tstmp.txt"},
        {"*.C", "out;touch pwned"},
        {"*.C", "$(touch pwned)"},
        {"*.C", "`touch pwned`"},
        {"*.C", "a | touch pwned"},
        {"*.C", "\"q'uo\"ted & b"},
    };
    for (const Case& c : cases) {
        CommandShell::run("dir " + c.spec + " > " + c.file);
        EXPECT_FALSE(scratch.exists("pwned")) << c.spec << " > " << c.file;
        EXPECT_TRUE(scratch.exists(c.file)) << c.file;
        std::set<std::string> after;
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            after.insert(entry.path().filename().string());
        }
        // tstmp.txt is expected in every case, since the first case makes it and the cleanup below
        // leaves it in place.
        std::set<std::string> expected = before;
        expected.insert(c.file);
        expected.insert("tstmp.txt");
        if (after != expected) {
            ADD_FAILURE() << "dir " << c.spec << " > " << c.file << " touched another file";
        }
        // Removes the case's own output file, so that it is not taken for a stray file in the next
        // case. The loop walks the collected names, not the directory, so removing files does not
        // disturb it.
        for (const auto& name : after) {
            if (before.count(name) == 0 && name != "tstmp.txt") {
                fs::remove(scratch.pathOf(name));
            }
        }
    }
}

} // namespace
