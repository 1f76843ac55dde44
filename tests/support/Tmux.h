// End-to-end tests over the real binary: each Session starts a private tmux server (its own
// socket, no configuration) with one 80x25 window (Options set another size), and runs the program
// in a fresh temporary directory from an interactive shell, with HOME in a directory of the
// session's own (never the user's home; XDG_STATE_HOME unset, so its journals go there too), so
// that what the program leaves on the screen, the prompt below it, its exit status and the terminal
// modes before and after can be read.
//
//     TEST(Form, EscAtFirstQuestionEnds) {
//         Tmux::Session session;                         // 80x25, TERM=tmux-256color
//         session.writeFile("MAIN.BAS", "10 PRINT\r\n"); // the program's directory
//         session.start();                               // runs the binary there
//         session.waitForText("Enter File Name");        // polls; throws with the screen
//         session.sendKeys({"Escape"});                  // tmux key names: Enter, F1, BSpace, Up
//         EXPECT_EQ(session.waitForExit(), 0);
//         EXPECT_TRUE(session.terminalRestored());
//         EXPECT_EQ(session.lines()[0], "[exit 0]");
//     }
//
// A wait that times out throws Tmux::Timeout, whose message holds the last screen; the test
// fails with it. The session's directory (the program's files, the screen dump and the raw
// output of the pane) is kept and named on standard error when the test failed, and removed
// otherwise.
#pragma once

#include "support/ScreenPicture.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tmux {

// A wait that ran out of time; what() holds what was awaited and the screen as it was.
struct Timeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the window is made.
struct Options {
    int width = 80;
    int height = 25; // the program also runs in 24 rows, the default of most terminals
    // TERM in the pane, and tmux's own idea of the terminal it emulates there.
    std::string terminal = "tmux-256color";
    // The pane's locale; the program shows code page 437 as Unicode in a UTF-8 locale.
    std::string locale = "C.UTF-8";
    // HOME in the pane; empty: the session's own home directory (see homeDirectory).
    std::filesystem::path home;
    // XDG_CONFIG_HOME in the pane; empty: unset, so that HOME's .config is the configuration
    // directory.
    std::filesystem::path configHome;
    // Put before the binary on its command line (a tracer, say: "strace -o log"); empty: none.
    std::string commandPrefix;
};

constexpr std::chrono::milliseconds defaultWait{15000};

class Session {
  public:
    explicit Session(Options options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The program's current directory, empty until the test fills it.
    const std::filesystem::path& directory() const { return workDirectory; }
    // HOME in the pane: Options::home, or an empty directory of the session's own.
    const std::filesystem::path& homeDirectory() const { return home; }

    // Writes a file (bytes exactly as given) into the program's directory.
    void writeFile(const std::string& name, std::string_view content) const;
    // Reads a file the program left; fails the test (and returns "") when it is missing.
    std::string readFile(const std::string& name) const;
    bool fileExists(const std::string& name) const;

    // Runs the binary in the program's directory, with shellSuffix appended to its command
    // line (for example "< /dev/null"). Returns at once; wait for the screen to show something.
    void start(std::string_view shellSuffix = "");

    // Sends tmux key names, one key each: "Escape", "Enter", "F1", "F3", "BSpace", "Up", "C-c";
    // "M-x" is an Esc and an x in one write.
    void sendKeys(std::initializer_list<std::string_view> keys);
    // Sends text as typed, character by character.
    void typeText(std::string_view text);

    // Resizes the window, as a user dragging the terminal's corner would.
    void resize(int width, int height);

    // How many times the program rang the bell so far.
    int bellCount() const;
    // Waits until the bell has rung at least count times, and returns how often it rang.
    int waitForBells(int count, std::chrono::milliseconds wait = defaultWait);

    // The screen as its rows (Options::height) of UTF-8 text, blanks at the end removed.
    std::vector<std::string> lines() const;
    // The screen cell by cell, colours in the console's numbering (tmux's colours mapped back).
    ScreenPicture::Picture picture() const;
    // The cursor's position, counted from 1.
    int cursorRow() const;
    int cursorColumn() const;

    // Waits until text is on the screen; anywhere when row is 0, otherwise in that row.
    void waitForText(std::string_view text, int row = 0,
                     std::chrono::milliseconds wait = defaultWait);
    // Waits until text is nowhere on the screen any more.
    void waitForTextGone(std::string_view text, std::chrono::milliseconds wait = defaultWait);
    // Waits for the program's end and returns its exit status (128 + n after signal n).
    int waitForExit(std::chrono::milliseconds wait = defaultWait);

    // The program's process id while it runs; waits for it to have started.
    int programPid(std::chrono::milliseconds wait = defaultWait);
    // Sends a signal ("TERM", "HUP", "INT") to the program.
    void signalProgram(std::string_view signalName);

    // Compares `stty -a` as it was before the program started with what it is after it
    // ended; waitForExit must have returned.
    ::testing::AssertionResult terminalRestored() const;

  private:
    std::string tmux(const std::string& arguments) const;
    std::string capture(bool withColours) const;
    [[noreturn]] void timedOut(const std::string& what);

    Options options;
    std::filesystem::path baseDirectory; // everything of this session
    std::filesystem::path workDirectory; // the program's current directory, inside it
    std::filesystem::path tmuxDirectory; // the harness's files, inside it
    std::filesystem::path home;          // HOME in the pane
    std::string socketName;
    bool failed = false;
};

} // namespace Tmux
