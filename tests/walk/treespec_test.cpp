/*
 * Checks how a typed file specification becomes a tree walk, which subdirectories that walk
 * reaches, and how the name of a found file is put together. treeOf gives a value only if a "**"
 * stands as a whole component, and reaches takes that value with a directory below the start. Such
 * directories are "/"-joined with a trailing slash, whichever separator was typed.
 */
#include "walk/TreeSpec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TreeSpecTest, DoubleStarAsAWholeDirectoryComponentWalksTheTree) {
    struct Case {
        const char* fileSpec;
        bool walks;
        const char* directory;
        std::vector<std::string> within;
        const char* pattern;
        char separator;
    };
    const Case cases[] = {
        {"**/*.c", true, "", {}, "*.c", '/'},
        {"src/**/*.h", true, "src/", {}, "*.h", '/'},
        {"**\\*.BAS", true, "", {}, "*.BAS", '\\'},
        {"src/**", true, "src/", {}, "*", '/'},
        {"**", true, "", {}, "*", '/'},
        {"..\\lib\\**", true, "..\\lib\\", {}, "*", '\\'},
        {"/home/me/**/*.c", true, "/home/me/", {}, "*.c", '/'},
        {"src/**/lib/*.c", true, "src/", {"lib"}, "*.c", '/'},
        {"a/**/b/**/*.c", true, "a/", {"b", "**"}, "*.c", '/'},
        {"src\\**/x.c", true, "src\\", {}, "x.c", '\\'},
        // Inside a component "**" is two "*": one directory, as before.
        {"a**b/*.c", false, "", {}, "", '/'},
        {"src/**.c", false, "", {}, "", '/'},
        {"**.c", false, "", {}, "", '/'},
        {"src/***/*.c", false, "", {}, "", '/'},
        {"*.c", false, "", {}, "", '/'},
        {"src/*.c", false, "", {}, "", '/'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSpec);
        const auto tree = TreeSpec::treeOf(c.fileSpec);
        ASSERT_EQ(tree.has_value(), c.walks);
        // Rows that do not walk have no fields to compare.
        if (!tree) {
            continue;
        }
        EXPECT_EQ(tree->directory, c.directory);
        EXPECT_EQ(tree->within, c.within);
        EXPECT_EQ(tree->pattern, c.pattern);
        EXPECT_EQ(tree->separator, c.separator);
    }
}

TEST(TreeSpecTest, ComponentsAfterTheDoubleStarChooseTheSubdirectories) {
    struct Case {
        const char* fileSpec;
        const char* below;
        bool reached;
    };
    // The components after "**" must match up to the end of the directory, so "lib" reaches
    // "src/LIB/" despite the letter case but not "lib/x/"; a second "**" allows more below it.
    const Case cases[] = {
        {"**/*.c", "", true},
        {"**/*.c", "a/b/", true},
        {"**/lib/*.c", "lib/", true},
        {"**/lib/*.c", "src/LIB/", true},
        {"**/lib/*.c", "", false},
        {"**/lib/*.c", "lib/x/", false},
        {"**/lib/*.c", "mylib/", false},
        {"**/a/**/*.c", "a/", true},
        {"**/a/**/*.c", "x/a/y/z/", true},
        {"**/a/**/*.c", "x/b/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileSpec) + " in " + c.below);
        const auto tree = TreeSpec::treeOf(c.fileSpec);
        ASSERT_TRUE(tree);
        EXPECT_EQ(TreeSpec::reaches(*tree, c.below), c.reached);
    }
}

TEST(TreeSpecTest, ShownNamesJoinTheSubdirectoriesWithTheTypedSeparator) {
    EXPECT_EQ(TreeSpec::shownName("src/", "text/", "io.c", '/'), "src/text/io.c");
    EXPECT_EQ(TreeSpec::shownName("src\\", "text/deep/", "io.c", '\\'), "src\\text\\deep\\io.c");
    EXPECT_EQ(TreeSpec::shownName("", "", "main.c", '\\'), "main.c");
}

} // namespace
