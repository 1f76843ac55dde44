/*
 * Runs the program in GNU screen inside a private tmux pane, using shell commands for control and
 * a temporary directory of its own for results. start() writes the screen settings and a bash
 * start-up file that launches the program, and must come before keys are sent or the window is
 * read. Keys go in as screen commands; the picture, the bells and the exit status come back
 * through files, which the waiting methods poll until a deadline. A wait that runs out ends in
 * timedOut(), which marks the session failed so that the destructor keeps the directory.
 */
#include "support/Screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace Screen {
namespace {

constexpr std::chrono::milliseconds pollInterval{50};
constexpr const char* windowTerminal = "screen";

// Nothing is special to the shell between single quotes except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view word) {
    std::string out = "'";
    for (char character : word) {
        out += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    return out + "'";
}

// A file that can't be opened reads as "". bellCount() relies on this to count 0 while there is no
// log yet.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(command + " failed");
    }
}

} // namespace

Session::Session() {
    // The two random numbers name the directory, the screen session and the tmux server alike, so
    // tests running side by side don't meet.
    std::random_device random;
    std::ostringstream unique;
    unique << std::hex << random() << random();
    name = "scrivora-" + unique.str();
    baseDirectory = std::filesystem::temp_directory_path() / ("scrivora-screen-" + unique.str());
    workDirectory = baseDirectory / "work";
    harnessDirectory = baseDirectory / "screen";
    std::filesystem::create_directories(workDirectory);
    std::filesystem::create_directories(harnessDirectory / "sockets");
    // screen insists on mode 700 for its socket directory, while create_directories leaves the
    // mode to the umask.
    std::filesystem::permissions(harnessDirectory / "sockets", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

Session::~Session() {
    // The flag covers a timeout whose exception the test caught, the second test an exception now
    // unwinding, and the third a failed EXPECT.
    bool keep = failed || std::uncaught_exceptions() > 0 || ::testing::Test::HasFailure();
    if (started) {
        (void)!std::system(("SCREENDIR=" + shellQuoted((harnessDirectory / "sockets").string()) +
                            " screen -S " + shellQuoted(name) +
                            " -X quit >/dev/null 2>&1; tmux -L " + shellQuoted(name) +
                            " kill-server >/dev/null 2>&1")
                               .c_str());
    }
    if (keep) {
        std::fprintf(stderr, "screen session kept in %s\n", baseDirectory.c_str());
    } else {
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(baseDirectory, ignored);
    }
}

void Session::writeFile(const std::string& file, std::string_view content) const {
    std::ofstream out(workDirectory / file, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing here brings out errors that would otherwise stay in the buffer until the
    // destructor, where they would be lost. A file that didn't open fails here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + (workDirectory / file).string());
    }
}

std::string Session::readFile(const std::string& file) const {
    if (!std::filesystem::exists(workDirectory / file)) {
        // This fails the test without stopping it; the caller goes on with an empty string.
        ADD_FAILURE() << "the program left no file " << file;
        return {};
    }
    return readWholeFile(workDirectory / file);
}

void Session::screen(const std::string& arguments) const {
    // The arguments are pasted into the command as they are, so callers quote whatever the shell
    // could take apart.
    run("SCREENDIR=" + shellQuoted((harnessDirectory / "sockets").string()) + " screen -S " +
        shellQuoted(name) + " -p 0 -X " + arguments + " >/dev/null 2>&1");
}

void Session::start() {
    const std::filesystem::path& h = harnessDirectory;
    std::ofstream config(h / "screenrc");
    // Logging starts with the window, and flush 0 writes the log without screen's usual delay, so
    // bellCount() sees a bell soon after it rings.
    config << "startup_message off\nvbell off\nterm " << windowTerminal << "\ndefutf8 on\n"
           << "logfile " << (h / "window.log").string() << "\nlogfile flush 0\ndeflog on\n"
           << "escape ^]]\n"; // out of the way of the control keys the tests send
    config.close();
    std::ofstream rc(h / "rc");
    // The status is written under another name and then moved into place, so waitForExit() can't
    // find the file half written. It comes after stty-after, so both mode files are complete once
    // the status exists.
    const std::string exitStatus = (h / "exit-status").string();
    // A home of the session's own: the program never sees the user's settings.
    const std::filesystem::path home = baseDirectory / "home";
    std::filesystem::create_directories(home);
    // The INT trap runs a no-op, which keeps Ctrl-C from ending this script before the status is
    // saved. A trap with a command, unlike an ignored signal, is reset in child processes, so the
    // program starts with the default action.
    rc << "PS1='$ '\nHISTFILE=/dev/null\nunset PROMPT_COMMAND\n"
       << "export HOME=" << shellQuoted(home.string()) << "\nunset XDG_CONFIG_HOME\n"
       << "cd " << shellQuoted(workDirectory.string()) << " || exit 1\n"
       << "stty -a > " << shellQuoted((h / "stty-before").string()) << "\n"
       << "trap : INT\n"
       << shellQuoted(SCRIVORA_BINARY) << "\nstatus=$?\ntrap - INT\n"
       << "stty -a > " << shellQuoted((h / "stty-after").string()) << "\n"
       << "echo \"$status\" > " << shellQuoted(exitStatus + ".new") << " && mv "
       << shellQuoted(exitStatus + ".new") << " " << shellQuoted(exitStatus)
       << "\necho \"[exit $status]\"\n";
    rc.close();
    // The paths are quoted once for the shell in the pane, and the whole command again below for
    // the shell that runs tmux. Dropping either level breaks the command apart.
    const std::string inner =
        "SCREENDIR=" + shellQuoted((h / "sockets").string()) + " exec screen -U -S " +
        shellQuoted(name) + " -c " + shellQuoted((h / "screenrc").string()) +
        " bash --noprofile --rcfile " + shellQuoted((h / "rc").string()) + " -i";
    run("tmux -L " + shellQuoted(name) +
        " -f /dev/null new-session -d -x 80 -y 25 -e TERM=xterm-256color " +
        "-e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 " + shellQuoted(inner));
    // Set before the wait below, so that the destructor shuts down tmux even if screen never
    // answers.
    started = true;
    // screen makes its socket a moment after tmux has started it: wait until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string probe = "SCREENDIR=" + shellQuoted((h / "sockets").string()) + " screen -S " +
                              shellQuoted(name) + " -p 0 -X echo '' >/dev/null 2>&1";
    while (std::system(probe.c_str()) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // timedOut() isn't used here because it reads the window, which needs a screen that
            // answers.
            failed = true;
            throw std::runtime_error("screen did not start: " + probe);
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

// An Up key sent as Esc [ A becomes \033\133\101. The cast to unsigned char keeps a byte such as
// 0xE9 at three digits (\351); a negative char would print as eleven and overrun the buffer's
// room.
void Session::stuff(std::string_view bytes) {
    // stuff takes screen's own escapes in its argument; every byte goes as \ooo.
    std::string escapedBytes;
    for (char character : bytes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(character));
        escapedBytes += octal;
    }
    screen("stuff " + shellQuoted(escapedBytes));
}

std::string Session::keySequence(const char* capability) {
    std::string command = std::string("tput -T ") + windowTerminal + " " + capability;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string sequence;
    char buffer[64];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        sequence += buffer;
    }
    // The null test comes first so that pclose never gets a null pipe. pclose also yields tput's
    // own status.
    if (pipe == nullptr || ::pclose(pipe) != 0 || sequence.empty()) {
        throw std::runtime_error("no " + std::string(capability) + " for " + windowTerminal);
    }
    return sequence;
}

std::vector<std::string> Session::lines() {
    const std::filesystem::path copy = harnessDirectory / "hardcopy";
    // With the old copy gone, a hardcopy that wasn't written reads as 25 empty lines and not as an
    // earlier screen.
    std::filesystem::remove(copy);
    screen("hardcopy " + shellQuoted(copy.string()));
    std::vector<std::string> screenLines;
    std::istringstream in(readWholeFile(copy));
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        screenLines.push_back(line);
    }
    screenLines.resize(25);
    return screenLines;
}

void Session::timedOut(const std::string& what) {
    failed = true;
    std::string message = "timed out waiting for " + what + "; the window:\n";
    // Reading the window can itself throw, for instance when screen has gone; its message is then
    // added, so the timeout is still what gets reported.
    try {
        for (const std::string& line : lines()) {
            message += " |" + line + "\n";
        }
    } catch (const std::exception& error) {
        message += error.what();
    }
    throw std::runtime_error(message);
}

void Session::waitForText(std::string_view text, int row, std::chrono::milliseconds wait) {
    // Row 0 means any row; otherwise rows count from 1, so row 23 looks at index 22. The text must
    // lie within one row. The window is read before the clock is checked, so even a zero wait
    // looks once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::vector<std::string> screenLines = lines();
        for (int index = 0; index < static_cast<int>(screenLines.size()); ++index) {
            if ((row == 0 || row == index + 1) &&
                screenLines[index].find(text) != std::string::npos) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("\"" + std::string(text) + "\"");
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

int Session::bellCount() const {
    // The log only grows, so this is the total since the window opened. To wait for one more bell,
    // pass waitForBells() the earlier count plus one.
    const std::string output = readWholeFile(harnessDirectory / "window.log");
    return static_cast<int>(std::count(output.begin(), output.end(), '\a'));
}

int Session::waitForBells(int count, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (bellCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut(std::to_string(count) + " bells (" + std::to_string(bellCount()) + " rang)");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return bellCount();
}

int Session::waitForExit(std::chrono::milliseconds wait) {
    const std::filesystem::path exitStatus = harnessDirectory / "exit-status";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(exitStatus)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("the program to end");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // This is the shell's view of the status: a program killed by a signal gives 128 plus the
    // signal number, such as 143 for SIGTERM.
    return std::atoi(readWholeFile(exitStatus).c_str());
}

::testing::AssertionResult Session::terminalRestored() const {
    // Call this after waitForExit(); before that, stty-after may be missing, which reads as empty
    // and counts as a change.
    const std::string before = readWholeFile(harnessDirectory / "stty-before");
    const std::string after = readWholeFile(harnessDirectory / "stty-after");
    if (before.empty()) {
        return ::testing::AssertionFailure() << "no terminal modes were saved before the program";
    }
    if (before == after) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the terminal modes changed.\nbefore:\n"
                                         << before << "after:\n"
                                         << after;
}

} // namespace Screen
