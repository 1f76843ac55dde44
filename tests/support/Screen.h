// End-to-end tests under GNU screen: each Session runs the program in a window of its own
// screen session (private socket directory, its own configuration), from an interactive shell
// as the tmux harness does, and drives it the way screen itself feeds a window: keys go in
// with `screen -X stuff` (all bytes of one call in one write, as screen sends an Esc glued to
// the key after it), the screen is read with `screen -X hardcopy`, the bell from the window's
// output log.
//
// A detached screen session has no display and makes its windows 80x24, with no way to
// change that; so the session's display is a private 80x25 tmux pane, used for nothing else.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace Screen {

constexpr std::chrono::milliseconds defaultWait{15000};

class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::filesystem::path& directory() const { return workDirectory; }
    void writeFile(const std::string& name, std::string_view content) const;
    std::string readFile(const std::string& name) const;

    // Starts screen with the program in its one window; returns at once.
    void start();

    // Sends bytes to the program in one write, as screen does with what it holds back.
    void stuff(std::string_view bytes);
    // The bytes the window's terminal description gives for a key ("kf3", "kcud1").
    static std::string keySequence(const char* capability);

    // The window as 25 lines, blanks at the end removed.
    std::vector<std::string> lines();
    void waitForText(std::string_view text, int row = 0,
                     std::chrono::milliseconds wait = defaultWait);
    int bellCount() const;
    int waitForBells(int count, std::chrono::milliseconds wait = defaultWait);
    // Waits for the program's end and returns its exit status.
    int waitForExit(std::chrono::milliseconds wait = defaultWait);
    ::testing::AssertionResult terminalRestored() const;

  private:
    void screen(const std::string& arguments) const;
    [[noreturn]] void timedOut(const std::string& what);

    std::filesystem::path baseDirectory;
    std::filesystem::path workDirectory;
    std::filesystem::path harnessDirectory;
    std::string name;
    bool started = false;
    bool failed = false;
};

} // namespace Screen
