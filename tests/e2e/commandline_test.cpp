// The arguments in a real terminal: --help and --version answer and end, anything else is
// refused in one line with status 2; in neither case is the form drawn or a file made.
#include "support/Tmux.h"

#include "Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case runs the binary in a session of its own and waits for its exit before reading the
// screen, so row 0 holds the program's first line and the shell's status line follows its last.
TEST(CommandLineEndToEnd, HelpAndVersionAnswerWithoutDrawing) {
    {
        Tmux::Session session;
        session.start("--version");
        EXPECT_EQ(session.waitForExit(), 0);
        const std::vector<std::string> screen = session.lines();
        // The two literals are joined at compile time, so SCRIVORA_VERSION has to be a string
        // literal macro.
        EXPECT_EQ(screen[0], "scrivora " SCRIVORA_VERSION);
        // The status on the second row proves that the version took exactly one line.
        EXPECT_EQ(screen[1], "[exit 0]");
        EXPECT_TRUE(session.terminalRestored());
        EXPECT_FALSE(session.fileExists("orv.cfg"));
    }
    {
        Tmux::Session session;
        session.start("--help");
        EXPECT_EQ(session.waitForExit(), 0);
        const std::vector<std::string> screen = session.lines();
        // Only the usage line is pinned; the help text below it may change freely.
        EXPECT_EQ(screen[0], "Usage: scrivora [--help | --version | --undo]");
        EXPECT_TRUE(session.terminalRestored());
        EXPECT_FALSE(session.fileExists("orv.cfg"));
    }
}

TEST(CommandLineEndToEnd, AnyOtherArgumentIsRefusedInOneLine) {
    struct Case {
        std::string argument;
        std::string line;
    };
    // The shell strips the quotes around *.BAS, which keep it from expanding the pattern; those in
    // the expected line are the program's own.
    const Case cases[] = {
        {"--bogus", "scrivora: unrecognized option '--bogus' (see scrivora --help)"},
        {"'*.BAS'", "scrivora: unexpected argument '*.BAS' (see scrivora --help)"},
        {"-h", "scrivora: invalid option -- 'h' (see scrivora --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Tmux::Session session;
        session.start(c.argument);
        EXPECT_EQ(session.waitForExit(), 2);
        const std::vector<std::string> screen = session.lines();
        EXPECT_EQ(screen[0], c.line);
        // A refusal of two lines would push the status down to row 2 and fail here.
        EXPECT_EQ(screen[1], "[exit 2]");
        EXPECT_TRUE(session.terminalRestored());
        EXPECT_FALSE(session.fileExists("orv.cfg")) << "the program went on after the refusal";
    }
}

} // namespace
