// A replacement run of the real binary in a directory that another run holds (the test holds
// its lock as a run does): one line naming the directory as typed, status 1, nothing in the
// directory touched; a search only there finishes.
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Ends each screen row with a newline, so a text searched for in the result must stand on one row.
std::string screenOf(const Tmux::Session& session) {
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    return screen;
}

// Starts the session itself, so the files and the lock must be in place before the call. The
// result is the program's exit status.
int answeredRun(Tmux::Session& session, const std::string& fileSpec,
                const std::string& replacement) {
    session.start();
    const std::string answers[] = {fileSpec, "foo", "y", replacement, "report.txt", "n"};
    // An empty replacement makes the run a search only: the form then starts after the fifth
    // answer, "report.txt", and the sixth, "n" for the BAK files, is not typed.
    for (std::size_t k = 0; k < (replacement.empty() ? 5u : 6u); ++k) {
        session.waitForText(k == 0 ? "Enter File Name" : "Enter", 23);
        session.typeText(answers[k]);
        session.sendKeys({"Enter"});
    }
    return session.waitForExit();
}

TEST(HeldDirectoryEndToEnd, ReplacementInAHeldDirectoryEndsWithOneLine) {
    for (const std::string& typed : {std::string("*.c"), std::string("src/lib/*.c")}) {
        SCOPED_TRACE(typed);
        Tmux::Session session;
        const bool here = typed == "*.c";
        const std::string file = here ? "main.c" : "src/lib/main.c";
        if (!here) {
            fs::create_directories(session.directory() / "src" / "lib");
        }
        session.writeFile(file, "int foo;\n");
        const fs::path directory = here ? session.directory() : session.directory() / "src/lib";
        const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        // A flock belongs to the open file description, so it conflicts with a lock taken through
        // another open of the same directory. It lasts until held is closed, after the checks.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        struct stat before {};
        ::stat((session.directory() / file).c_str(), &before);
        EXPECT_EQ(answeredRun(session, typed, "bar"), 1);
        const std::string line =
            std::string("scrivora: Another run is replacing in ") + (here ? "." : "src/lib");
        EXPECT_NE(screenOf(session).find(line), std::string::npos) << screenOf(session);
        EXPECT_EQ(session.readFile(file), "int foo;\n");
        struct stat after {};
        ::stat((session.directory() / file).c_str(), &after);
        // Rewriting the same bytes would pass the content check; a write also moves the change
        // time, whose nanoseconds are compared here.
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(session.readFile("report.txt").find("main.c"), std::string::npos);
        // The refused run still leaves a report with its header, but without an entry for main.c.
        EXPECT_NE(session.readFile("report.txt").find("Search for: foo"), std::string::npos);
        ::close(held);
    }
}

TEST(HeldDirectoryEndToEnd, SearchOnlyInAHeldDirectoryFinishes) {
    Tmux::Session session;
    session.writeFile("main.c", "int foo;\n");
    const int held = ::open(session.directory().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The empty replacement is the only difference in the answers that lets this run end with 0
    // under the same exclusive lock.
    EXPECT_EQ(answeredRun(session, "*.c", ""), 0) << screenOf(session);
    EXPECT_NE(session.readFile("report.txt").find("main.c"), std::string::npos);
    ::close(held);
}

} // namespace
