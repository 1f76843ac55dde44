/*
 * Checks the ignore rules against fixed tables, for single globs and for the lines of one file,
 * and then against git itself on random repositories. In each round makeRound writes a repository
 * to disk, ignoredByGit asks git about its paths in one query, and ignoredOnTheWay decides the
 * same paths one at a time. The random content comes from one generator in the fixture, so adding,
 * dropping or moving a draw changes what follows it for the same seed.
 */
#include "walk/GitIgnore.h"
#include "walk/IgnorePattern.h"

#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"
#include "support/WalkTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Globs where git's matching of paths is easy to get wrong.
TEST(IgnorePatternTest, GlobsMatchPathsAsGitDoes) {
    struct Case {
        const char* glob;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*.c", "a.c", true},
        {"*.c", "d/a.c", false},
        {"a/*", "a/b", true},
        {"a/*", "a/b/c", false},
        {"**/b", "b", true},
        {"**/b", "x/y/b", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"a**b", "axxb", true},
        {"a**b", "ax/xb", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[]]", "]", true},
        {"[[:digit:]]", "7", true},
        {"[[:bogus:]]", "b", false},
        {"[a/]b", "/b", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"ab\\", "ab", false},
        {"*/b", "x/b", true},
        // "[:" without ":]" is no class: "[", ":" and "a" are members like any other.
        {"[[:a]x", "[x", true},
        {"[[:a]x", ":x", true},
        {"[[:a]x", "ax", true},
        {"[[:a]x", "bx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IgnorePattern::globMatches(c.glob, c.text), c.matches)
            << c.glob << " against " << c.text;
    }
}

// The lines of an ignore file as git reads them: comments, blanks, escapes, "\r\n".
TEST(IgnorePatternTest, LinesParseAsGitReadsThem) {
    const auto file = IgnorePattern::parse("\xEF\xBB\xBF# comment\n\nbuild/\r\n!keep.o\n"
                                           "\\#hash\nspace\\ \ntrail   \n/top\n",
                                           "");
    using IgnorePattern::Decision;
    EXPECT_EQ(IgnorePattern::decide(file, "build", true), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "x/build", true), Decision::ignored);
    // The trailing slash limits "build/" to directories, so a file of that name meets no rule.
    EXPECT_EQ(IgnorePattern::decide(file, "build", false), Decision::none);
    // kept is not the same as none: here a negated rule matched, while none means that no rule
    // did.
    EXPECT_EQ(IgnorePattern::decide(file, "keep.o", false), Decision::kept);
    EXPECT_EQ(IgnorePattern::decide(file, "#hash", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "# comment", false), Decision::none);
    // The backslash keeps the blank after "space", while the three unescaped blanks after "trail"
    // are dropped.
    EXPECT_EQ(IgnorePattern::decide(file, "space ", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "trail", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "top", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "d/top", false), Decision::none);
}

// Random ignore files and paths in a real repository; git check-ignore --no-index decides.
class GitIgnoreOracleTest : public ::testing::Test {
  protected:
    TempDirectory scratch{TempDirectory::Entry::stayOutside};
    std::mt19937 random;

    // Gives a number from 0 to n - 1, so below(4) == 0 holds about once in four draws. n must not
    // be 0, as n - 1 would wrap around to the largest std::size_t.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    }

    template <typename T> const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

    // Names go in unescaped, so a drawn "#h" at the start makes the whole line a comment, and "!x"
    // there negates a rule for "x".
    std::string line(const std::vector<std::string>& names) {
        static const std::vector<std::string> pieces = {
            "*",  "?",   "*.c",  "a*", "[ab]",    "**",           "[!a]*",
            "b?", "*.o", "\\!x", "D*", "[a-c].c", "[[:digit:]]*", "*[[:upper:]]*"};
        std::string text = below(4) == 0 ? "!" : "";
        if (below(4) == 0) {
            text += "/";
        }
        // Two or three components put a slash in the middle of the rule, which ties it to the
        // directory of its ignore file; a single one without a leading slash matches at any depth
        // below.
        const std::size_t parts = 1 + below(3);
        for (std::size_t i = 0; i < parts; ++i) {
            text += i > 0 ? "/" : "";
            text += below(2) == 0 ? pick(names) : pick(pieces);
        }
        if (below(4) == 0) {
            text += "/";
        }
        if (below(8) == 0) {
            text += "  ";
        }
        return text;
    }

    std::string ignoreFile(const std::vector<std::string>& names) {
        std::string text = below(3) == 0 ? "# rules\n\n" : "";
        const std::size_t lines = 1 + below(5);
        for (std::size_t i = 0; i < lines; ++i) {
            text += line(names) + (below(10) == 0 ? "\r\n" : "\n");
        }
        return text;
    }

    // One generated repository: its paths (directories and files up to three deep, each
    // with whether it is a directory) and its ignore files, shown for a failure.
    struct Round {
        std::string top;
        std::vector<std::pair<std::string, bool>> paths;
        std::string shownRules;
    };

    Round makeRound(int round, const std::vector<std::string>& names, const std::string& home) {
        Round made{scratch.pathOf("repo" + std::to_string(round)), {}, {}};
        fs::create_directories(made.top);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a Round.
        EXPECT_EQ(WalkTools::outputOf("git init -q '" + made.top + "'", home), "");
        std::set<std::string> directories, files;
        for (int i = 0; i < 30; ++i) {
            std::string path;
            const std::size_t depth = 1 + below(3);
            for (std::size_t d = 0; d < depth; ++d) {
                path += (d > 0 ? "/" : "") + pick(names);
                // Each leading part becomes a directory: "a/b/c" adds "a" and "a/b", and only the
                // full path may become a file.
                if (d + 1 < depth) {
                    directories.insert(path);
                }
            }
            (below(4) == 0 ? directories : files).insert(path);
        }
        for (const std::string& directory : directories) {
            fs::create_directories(made.top + "/" + directory);
            made.paths.emplace_back(directory, true);
        }
        for (const std::string& file : files) {
            // A path can be drawn both as a file and as a directory, for instance by "a" and then
            // "a/b". The directory wins, as the disk can hold only one of them.
            if (directories.count(file) == 0) {
                HostFiles::writeBytes(made.top + "/" + file, "x\n");
                made.paths.emplace_back(file, false);
            }
        }
        // The empty base is the top directory, which thus has a .gitignore in every round. The
        // others end in a slash, so that base + ".gitignore" is a path in either case.
        std::vector<std::string> withRules = {""};
        for (const std::string& directory : directories) {
            if (below(3) == 0) {
                withRules.push_back(directory + "/");
            }
        }
        std::ostringstream shown;
        for (const std::string& base : withRules) {
            const std::string text = ignoreFile(names);
            HostFiles::writeBytes(made.top + "/" + base + ".gitignore", text);
            shown << base << ".gitignore:\n" << text;
        }
        const std::string exclude = ignoreFile(names), excludesFile = ignoreFile(names);
        const std::string excludesPath = home + "/excludes" + std::to_string(round);
        HostFiles::writeBytes(made.top + "/.git/info/exclude", exclude);
        HostFiles::writeBytes(excludesPath, excludesFile);
        shown << "info/exclude:\n" << exclude << "core.excludesFile:\n" << excludesFile;
        made.shownRules = shown.str();
        WalkTools::outputOf(
            "git -C '" + made.top + "' config core.excludesFile '" + excludesPath + "'", home);
        // Tracked files too: the rules, not the index, decide.
        WalkTools::outputOf("cd '" + made.top + "' && git add -f -- " +
                                "$(git ls-files -o | head -n 5 | sed \"s/.*/'&'/\") 2>/dev/null",
                            home);
        return made;
    }

    // The paths of the round that git check-ignore --no-index says are ignored.
    static std::set<std::string> ignoredByGit(const Round& made, const std::string& home) {
        // Directories are sent without a trailing slash, so git looks at the tree on disk to tell
        // them from files; the round must still be there.
        std::string query;
        for (const auto& [path, isDirectory] : made.paths) {
            query += path + '\n';
        }
        HostFiles::writeBytes(home + "/query", query);
        int status = 0;
        const std::string listed = WalkTools::outputOf(
            "git -C '" + made.top + "' check-ignore --no-index --stdin < '" + home + "/query'",
            home, &status);
        // git check-ignore exits with 1 when no path is ignored, which is a valid answer for a
        // round.
        EXPECT_TRUE(status == 0 || status == 1) << "git check-ignore failed";
        std::set<std::string> ignored;
        std::istringstream lines(listed);
        for (std::string path; std::getline(lines, path);) {
            ignored.insert(path);
        }
        return ignored;
    }

    // The decision for path as a walk reaches it: each directory on the way decided, and
    // its .gitignore taken up as it is entered.
    static bool ignoredOnTheWay(GitIgnore::Rules rules, const std::string& top,
                                const std::string& path, bool isDirectory) {
        // For "a/b/c" the base is "", then "a/", then "a/b/", and the paths decided are "a", "a/b"
        // and "a/b/c". rules is taken by value, so that files pushed for one path do not count for
        // the next.
        for (std::size_t start = 0;;) {
            const std::string base = path.substr(0, start);
            const GitIgnore::FileText read =
                GitIgnore::readIgnoreFile(top + "/" + base + ".gitignore");
            if (read.errorNumber == 0) {
                rules.push(IgnorePattern::parse(read.text, base));
            }
            const std::size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                return rules.ignored(path, isDirectory);
            }
            // An ignored directory settles it: git does not enter it, so no negation further down
            // can bring the path back.
            if (rules.ignored(path.substr(0, slash), true)) {
                return true;
            }
            start = slash + 1;
        }
    }
};

TEST_F(GitIgnoreOracleTest, DecisionsEqualGitCheckIgnoreWithoutTheIndex) {
    SKIP_UNLESS(WalkTools::installed("git"), "git is not installed");
    random.seed(Seed::fromEnvironment("GitIgnoreOracleTest"));
    const std::vector<std::string> names = {"a",     "b",   "c",   "ab", "a.c", "b.o", "x.log",
                                            "build", "Doc", "d e", "!x", "#h",  "7z"};
    const std::string home = scratch.pathOf("home");
    fs::create_directories(home);
    std::size_t decisions = 0;
    for (int round = 0; round < 40; ++round) {
        const Round made = makeRound(round, names, home);
        const std::set<std::string> expected = ignoredByGit(made, home);
        // ignoredOnTheWay reads .gitignore files only, so the rules of info/exclude and
        // core.excludesFile have to come from find, which therefore runs after makeRound has
        // written both.
        auto found = GitIgnore::Rules::find(made.top);
        ASSERT_TRUE(std::holds_alternative<GitIgnore::Rules>(found));
        const auto& rules = std::get<GitIgnore::Rules>(found);
        ASSERT_TRUE(rules.active());
        for (const auto& [path, isDirectory] : made.paths) {
            ++decisions;
            EXPECT_EQ(ignoredOnTheWay(rules, made.top, path, isDirectory),
                      expected.count(path) == 1)
                << (isDirectory ? "directory " : "file ") << path << " in round " << round
                << ", rules:\n"
                << made.shownRules;
        }
    }
    // Over 40 rounds this asks for more than 12 paths a round on average, so a generator that
    // gives almost none cannot pass unnoticed.
    EXPECT_GT(decisions, 500U);
}

} // namespace
