#include "walk/GitIgnore.h"
#include "walk/IgnorePattern.h"

#include "WalkTools.h"
#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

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
        {"*.c", "a.c", true},        {"*.c", "d/a.c", false},     {"a/*", "a/b", true},
        {"a/*", "a/b/c", false},     {"**/b", "b", true},         {"**/b", "x/y/b", true},
        {"a/**/b", "a/b", true},     {"a/**/b", "a/x/y/b", true}, {"a/**", "a/x/y", true},
        {"a/**", "a", false},        {"a**b", "axxb", true},      {"a**b", "ax/xb", false},
        {"a?c", "abc", true},        {"a?c", "a/c", false},       {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},    {"[]]", "]", true},          {"[[:digit:]]", "7", true},
        {"[[:bogus:]]", "b", false}, {"[a/]b", "/b", false},      {"\\*", "*", true},
        {"\\*", "x", false},         {"ab\\", "ab", false},       {"*/b", "x/b", true},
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
    EXPECT_EQ(IgnorePattern::decide(file, "build", false), Decision::none);
    EXPECT_EQ(IgnorePattern::decide(file, "keep.o", false), Decision::kept);
    EXPECT_EQ(IgnorePattern::decide(file, "#hash", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "# comment", false), Decision::none);
    EXPECT_EQ(IgnorePattern::decide(file, "space ", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "trail", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "top", false), Decision::ignored);
    EXPECT_EQ(IgnorePattern::decide(file, "d/top", false), Decision::none);
}

// Random ignore files and paths in a real repository; git check-ignore --no-index decides.
class GitIgnoreOracleTest : public ::testing::Test {
  protected:
    TempDirectory scratch;
    std::mt19937 random;

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    }

    template <typename T> const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

    std::string line(const std::vector<std::string>& names) {
        static const std::vector<std::string> pieces = {
            "*",  "?",   "*.c",  "a*", "[ab]",    "**",           "[!a]*",
            "b?", "*.o", "\\!x", "D*", "[a-c].c", "[[:digit:]]*", "*[[:upper:]]*"};
        std::string text = below(4) == 0 ? "!" : "";
        if (below(4) == 0) {
            text += "/";
        }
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
        const std::string top = scratch.pathOf("repo" + std::to_string(round));
        fs::create_directories(top);
        ASSERT_EQ(WalkTools::outputOf("git init -q '" + top + "'", home), "");
        // Paths: directories and files up to three deep.
        std::set<std::string> directories, files;
        for (int i = 0; i < 30; ++i) {
            std::string path;
            const std::size_t depth = 1 + below(3);
            for (std::size_t d = 0; d < depth; ++d) {
                path += (d > 0 ? "/" : "") + pick(names);
                if (d + 1 < depth) {
                    directories.insert(path);
                }
            }
            (below(4) == 0 ? directories : files).insert(path);
        }
        for (const std::string& file : files) {
            if (directories.count(file) == 0) {
                scratch.write("repo" + std::to_string(round) + "/" + file, "x\n");
            }
        }
        for (const std::string& directory : directories) {
            fs::create_directories(top + "/" + directory);
        }
        std::vector<std::string> withRules = {""};
        for (const std::string& directory : directories) {
            if (below(3) == 0) {
                withRules.push_back(directory + "/");
            }
        }
        std::ostringstream shownRules;
        for (const std::string& base : withRules) {
            const std::string text = ignoreFile(names);
            HostFiles::writeBytes(top + "/" + base + ".gitignore", text);
            shownRules << base << ".gitignore:\n" << text;
        }
        const std::string exclude = ignoreFile(names), excludesFile = ignoreFile(names);
        HostFiles::writeBytes(top + "/.git/info/exclude", exclude);
        HostFiles::writeBytes(home + "/excludes" + std::to_string(round), excludesFile);
        shownRules << "info/exclude:\n" << exclude << "core.excludesFile:\n" << excludesFile;
        WalkTools::outputOf("git -C '" + top + "' config core.excludesFile '" + home + "/excludes" +
                                std::to_string(round) + "'",
                            home);
        // Tracked files too: the rules, not the index, decide.
        WalkTools::outputOf("cd '" + top + "' && git add -f -- " +
                                "$(git ls-files -o | head -n 5 | sed \"s/.*/'&'/\") 2>/dev/null",
                            home);

        std::vector<std::pair<std::string, bool>> paths;
        std::string query;
        for (const std::string& d : directories) {
            paths.emplace_back(d, true);
        }
        for (const std::string& f : files) {
            if (directories.count(f) == 0) {
                paths.emplace_back(f, false);
            }
        }
        for (const auto& [path, isDirectory] : paths) {
            query += path + '\n';
        }
        HostFiles::writeBytes(home + "/query", query);
        int status = 0;
        const std::string listed = WalkTools::outputOf(
            "git -C '" + top + "' check-ignore --no-index --stdin < '" + home + "/query'", home,
            &status);
        ASSERT_TRUE(status == 0 || status == 1) << "git check-ignore failed";
        std::set<std::string> expected;
        std::istringstream lines(listed);
        for (std::string path; std::getline(lines, path);) {
            expected.insert(path);
        }

        auto found = GitIgnore::Rules::find(top);
        ASSERT_TRUE(std::holds_alternative<GitIgnore::Rules>(found));
        for (const auto& [path, isDirectory] : paths) {
            // As a walk reaches the path: each directory on the way decided, then entered.
            GitIgnore::Rules rules = std::get<GitIgnore::Rules>(found);
            ASSERT_TRUE(rules.active());
            bool ignored = false;
            std::size_t start = 0;
            for (std::size_t slash = 0;; start = slash + 1) {
                const std::string base = path.substr(0, start);
                const GitIgnore::FileText read =
                    GitIgnore::readIgnoreFile(top + "/" + base + ".gitignore");
                if (read.errorNumber == 0) {
                    rules.push(IgnorePattern::parse(read.text, base));
                }
                slash = path.find('/', start);
                if (slash == std::string::npos) {
                    ignored = rules.ignored(path, isDirectory);
                    break;
                }
                if (rules.ignored(path.substr(0, slash), true)) {
                    ignored = true;
                    break;
                }
            }
            ++decisions;
            EXPECT_EQ(ignored, expected.count(path) == 1)
                << (isDirectory ? "directory " : "file ") << path << " in round " << round
                << ", rules:\n"
                << shownRules.str();
        }
    }
    EXPECT_GT(decisions, 500U);
}

} // namespace
