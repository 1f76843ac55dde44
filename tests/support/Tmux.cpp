/*
 * Runs the program in a tmux server of its own, sends it keys and reads the screen back as text or
 * as coloured cells. start writes a shell start-up file that saves the terminal modes, runs the
 * program and records its exit status, and the other methods learn of these through files in
 * tmuxDirectory and through single tmux commands. The waiting methods look again and again until a
 * deadline, then end in timedOut, which throws and makes the destructor keep the session's
 * directory. start must come before keys are sent or the screen is read.
 */
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace Tmux {
namespace {

// The pause between two looks. A wait can outlast its deadline by about one pause and one look.
constexpr std::chrono::milliseconds pollInterval{50};

// Quotes a word for the shell: single quotes, with each single quote spelled out.
std::string shellQuoted(std::string_view word) {
    std::string out = "'";
    for (char character : word) {
        if (character == '\'') {
            // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += character;
        }
    }
    return out + "'";
}

// A file that cannot be opened reads as empty, which callers rely on for a log not yet written or
// a process that has just gone.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A newline at the very end adds no empty line, but empty lines in between are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The random part sets apart test programs running side by side, the counter the sessions within
// one of them.
std::string uniqueName() {
    static int counter = 0;
    std::random_device random;
    std::ostringstream name;
    name << std::hex << random() << random() << "-" << ++counter;
    return name.str();
}

// The console's colour for a terminal colour number (the terminal counts red before blue).
int consoleColour(int terminalColour) {
    // Swaps the bits for 1 and 4 and keeps the one for 8 (bright): 1 becomes 4, and 12 becomes 1 +
    // 8 = 9.
    static const int fromTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return fromTerminal[terminalColour & 7] + (terminalColour & 8);
}

// Decodes one UTF-8 character at text[i], advancing i; a stray byte stands for itself.
char32_t nextCharacter(const std::string& text, std::size_t& i) {
    auto byte = static_cast<unsigned char>(text[i++]);
    // The leading bits give the number of bytes that follow: 110 one, 1110 two, 11110 three.
    int extra = (byte >> 5) == 6 ? 1 : (byte >> 4) == 14 ? 2 : (byte >> 3) == 30 ? 3 : 0;
    if (byte < 0x80 || extra == 0) {
        return byte;
    }
    // Keeps the lead byte's payload, then adds six bits per byte. E2 94 80 goes from 2 to 0x94 and
    // on to 0x2500.
    char32_t codePoint = byte & (0x3F >> extra);
    // A character cut off by the end of the text is decoded from the bytes there are.
    for (int k = 0; k < extra && i < text.size(); ++k) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return codePoint;
}

// What the terminal's line drawing set shows for a character, as tmux reports it between
// shift-out and shift-in.
char32_t lineDrawing(char32_t character) {
    // The two tables run in step, so their order matters: q is at index 12, where shown has
    // U+2500, the horizontal line.
    static const char* const names = "`afghjklmnopqrstuvwxyz{|}~0+,-.";
    static const char32_t shown[] = {
        U'\u25C6', U'\u2592', U'\u00B0', U'\u00B1', U'\u2592', U'\u2518', U'\u2510', U'\u250C',
        U'\u2514', U'\u253C', U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C',
        U'\u2524', U'\u2534', U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260',
        U'\u00A3', U'\u00B7', U'\u2588', U'\u2192', U'\u2190', U'\u2191', U'\u2193'};
    static_assert(sizeof(shown) / sizeof(shown[0]) == 31);
    if (character < 0x80) {
        // strchr also finds the terminating zero, so character 0 is ruled out; it would index one
        // past the end of shown.
        if (const char* found = std::strchr(names, static_cast<char>(character));
            found != nullptr && character != 0) {
            return shown[found - names];
        }
    }
    return character;
}

// The picture of a pane captured with its escape sequences. The colours in force carry over
// from one line to the next, as tmux writes them only where they change.
ScreenPicture::Picture parseCapture(const std::string& text, int height) {
    ScreenPicture::Picture picture;
    int foreground = -1; // -1: the terminal's default
    int background = -1;
    bool bold = false;
    bool reverse = false;
    bool shiftedOut = false; // between shift-out and shift-in: the line drawing set
    int row = 0;
    int column = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char character = text[i];
        // The shift bytes only switch the character set and take up no cell.
        if (character == '\x0E' || character == '\x0F') {
            shiftedOut = character == '\x0E';
            ++i;
            continue;
        }
        if (character == '\n') {
            ++row;
            column = 0;
            ++i;
            continue;
        }
        if (character == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            // A sequence runs up to its first byte from 0x40 to 0x7E. Only those ending in m set
            // colours; the others are skipped whole.
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) {
                ++end;
            }
            if (end < text.size() && text[end] == 'm') {
                std::vector<int> codes;
                std::string parameters = text.substr(i + 2, end - i - 2);
                std::istringstream in(parameters);
                std::string part;
                while (std::getline(in, part, ';')) {
                    // An empty parameter counts as 0, as terminals read it.
                    codes.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
                }
                // A sequence without parameters is a full reset.
                if (codes.empty()) {
                    codes.push_back(0);
                }
                // Codes apply from left to right, each on top of the last. With 0;1;31 everything
                // is reset, bold goes on and the foreground becomes 1, which a cell then shows as
                // 4 + 8 = 12.
                for (std::size_t k = 0; k < codes.size(); ++k) {
                    int code = codes[k];
                    if (code == 0) {
                        foreground = background = -1;
                        bold = reverse = false;
                    } else if (code == 1) {
                        bold = true;
                    } else if (code == 22) {
                        bold = false;
                    } else if (code == 7) {
                        reverse = true;
                    } else if (code == 27) {
                        reverse = false;
                    } else if (code >= 30 && code <= 37) {
                        foreground = code - 30;
                    } else if (code >= 90 && code <= 97) {
                        // The bright colours follow the eight plain ones: 94 gives 12, which
                        // consoleColour turns into 9.
                        foreground = code - 90 + 8;
                    } else if (code == 39) {
                        foreground = -1;
                    } else if (code >= 40 && code <= 47) {
                        background = code - 40;
                    } else if (code >= 100 && code <= 107) {
                        background = code - 100 + 8;
                    } else if (code == 49) {
                        background = -1;
                    } else if ((code == 38 || code == 48) && k + 2 < codes.size() &&
                               codes[k + 1] == 5) {
                        (code == 38 ? foreground : background) = codes[k + 2];
                        // Steps over the 5 and the colour number; otherwise the 1 in 38;5;1 would
                        // be read as bold.
                        k += 2;
                    }
                }
            }
            // For a sequence cut off by the end of the text this lies past the end, so the loop
            // stops.
            i = end + 1;
            continue;
        }
        // Moves i past the whole character, so there is no ++i on this path.
        char32_t shown = nextCharacter(text, i);
        if (shiftedOut) {
            shown = lineDrawing(shown);
        }
        // What lies outside the picture is still decoded, to keep the colours and the character
        // set right for what follows, but is not stored.
        if (row < std::min(height, ScreenPicture::rows) && column < ScreenPicture::columns) {
            // The default colours are taken for light grey on black, as the console starts.
            int fore = foreground < 0 ? 7 : consoleColour(foreground);
            int back = background < 0 ? 0 : consoleColour(background);
            if (bold && fore < 8) {
                fore += 8; // how a terminal of 8 colours is told to show a bright foreground
            }
            // Comes after the brightening, so a bright foreground moves to the background: bold
            // and reverse on the default colours give 0 on 15.
            if (reverse) {
                std::swap(fore, back);
            }
            picture.cells[row][column] = ScreenPicture::Cell{shown, fore, back};
        }
        ++column;
    }
    picture.shownRows = std::min(height, ScreenPicture::rows);
    return picture;
}

} // namespace

// Only names and directories are set up here; no process runs until start. The same unique name
// serves the directory and the tmux socket, so that sessions do not meet in one server.
Session::Session(Options chosen) : options(std::move(chosen)) {
    std::string name = uniqueName();
    baseDirectory = std::filesystem::temp_directory_path() / ("scrivora-e2e-" + name);
    workDirectory = baseDirectory / "work";
    tmuxDirectory = baseDirectory / "tmux";
    std::filesystem::create_directories(workDirectory);
    std::filesystem::create_directories(tmuxDirectory);
    // The default home goes away with baseDirectory; one given by the caller stays where the
    // caller put it.
    home = options.home.empty() ? baseDirectory / "home" : options.home;
    std::filesystem::create_directories(home);
    socketName = "scrivora-" + name;
}

Session::~Session() {
    // Settled before anything is torn down. An exception in flight counts as a failure too, as the
    // test may not have recorded it yet.
    bool keep = failed || std::uncaught_exceptions() > 0 || ::testing::Test::HasFailure();
    // start writes this file before it calls tmux, so without it there is no server to dump or to
    // end.
    bool started = std::filesystem::exists(tmuxDirectory / "rc");
    if (started) {
        // The screen exists only inside the server, so the dump has to come before kill-server.
        if (keep) {
            // lines and picture throw when tmux fails, and that must not leave a destructor.
            try {
                std::ofstream dump(tmuxDirectory / "screen.txt", std::ios::binary);
                for (const std::string& line : lines()) {
                    dump << line << "\n";
                }
                dump << "\n" << ScreenPicture::render(picture());
            } catch (const std::exception&) {
                // The server is gone already: nothing left to dump.
            }
        }
        (void)!std::system(
            ("tmux -L " + shellQuoted(socketName) + " kill-server >/dev/null 2>&1").c_str());
    }
    if (keep) {
        std::fprintf(stderr, "end-to-end session kept in %s\n", baseDirectory.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(baseDirectory, ignored);
    }
}

void Session::writeFile(const std::string& name, std::string_view content) const {
    std::ofstream out(workDirectory / name, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing brings a failed write to light here, and the program finds the whole content when
    // it opens the file.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + (workDirectory / name).string());
    }
}

std::string Session::readFile(const std::string& name) const {
    if (!fileExists(name)) {
        ADD_FAILURE() << "the program left no file " << name << " in " << workDirectory;
        return {};
    }
    return readWholeFile(workDirectory / name);
}

bool Session::fileExists(const std::string& name) const {
    return std::filesystem::exists(workDirectory / name);
}

// arguments is shell text, so callers quote whatever must stay one word. The server with this
// socket name is kept apart from the user's own, and -f /dev/null keeps the user's configuration
// out.
std::string Session::tmux(const std::string& arguments) const {
    // Both files are overwritten by each call, so the calls of one session must not overlap.
    std::filesystem::path output = tmuxDirectory / "tmux-output";
    std::filesystem::path errors = tmuxDirectory / "tmux-errors";
    std::string command = "tmux -u -L " + shellQuoted(socketName) + " -f /dev/null " + arguments +
                          " >" + shellQuoted(output.string()) + " 2>" +
                          shellQuoted(errors.string());
    int status = std::system(command.c_str());
    if (status != 0) {
        throw std::runtime_error("tmux " + arguments + " failed: " + readWholeFile(errors));
    }
    return readWholeFile(output);
}

// shellSuffix and the command prefix go into the script unquoted, which lets them hold several
// arguments or redirections; their quoting is up to the caller.
void Session::start(std::string_view shellSuffix) {
    // The script writes the status under another name and then renames it, because waitForExit
    // takes the mere existence of this file as the end and must not read it half written.
    std::filesystem::path exitStatus = tmuxDirectory / "exit-status";
    // The shell runs the program from its start-up file, so that no command line is echoed
    // on the screen; then the prompt comes, below what the program left.
    std::ofstream rc(tmuxDirectory / "rc");
    // The order of these lines matters. The modes are saved right before and after the program for
    // terminalRestored, $? is taken at once since the next command would replace it, and the exit
    // line is echoed last, when the status file is already in place.
    rc << "PS1='$ '\nHISTFILE=/dev/null\nunset PROMPT_COMMAND\n"
       << "export HOME=" << shellQuoted(home.string())
       << "\n"
       // The journals of replacement runs go below HOME too.
       << "unset XDG_STATE_HOME\n"
       << (options.configHome.empty()
               ? std::string("unset XDG_CONFIG_HOME\n")
               : "export XDG_CONFIG_HOME=" + shellQuoted(options.configHome.string()) + "\n")
       << "cd " << shellQuoted(workDirectory.string()) << " || exit 1\n"
       << "stty -a > " << shellQuoted((tmuxDirectory / "stty-before").string())
       << "\n"
       // With a trap, an interactive shell goes on after a program that Ctrl-C ended.
       << "trap : INT\n"
       << options.commandPrefix << (options.commandPrefix.empty() ? "" : " ")
       << shellQuoted(SCRIVORA_BINARY) << " " << shellSuffix << "\n"
       << "status=$?\n"
       << "trap - INT\n"
       << "stty -a > " << shellQuoted((tmuxDirectory / "stty-after").string()) << "\n"
       << "echo \"$status\" > " << shellQuoted(exitStatus.string() + ".new") << " && mv "
       << shellQuoted(exitStatus.string() + ".new") << " " << shellQuoted(exitStatus.string())
       << "\n"
       << "echo \"[exit $status]\"\n";
    // The file must be complete on disk before bash reads it.
    rc.close();
    std::string shell =
        "bash --noprofile --rcfile " + shellQuoted((tmuxDirectory / "rc").string()) + " -i";
    // All in one tmux call, since a server with no session would end between calls. The options
    // precede new-session so that the first pane gets them, and remain-on-exit keeps its screen
    // readable should the shell end. pipe-pane appends the raw output to the log that bellCount
    // reads; its command is quoted twice, as two shells read it in turn.
    tmux("start-server \\; set-option -g remain-on-exit on \\; set-option -g default-terminal " +
         shellQuoted(options.terminal) + " \\; new-session -d -s e2e -x " +
         std::to_string(options.width) + " -y " + std::to_string(options.height) + " -e " +
         shellQuoted("TERM=" + options.terminal) + " -e " + shellQuoted("LANG=" + options.locale) +
         " -e " + shellQuoted("LC_ALL=" + options.locale) + " " + shellQuoted(shell) +
         " \\; pipe-pane -t e2e -o " +
         shellQuoted("cat >> " + shellQuoted((tmuxDirectory / "pane.log").string())));
}

void Session::sendKeys(std::initializer_list<std::string_view> keys) {
    // Without -l tmux looks for key names, so "Enter" presses that key.
    for (std::string_view key : keys) {
        tmux("send-keys -t e2e " + shellQuoted(key));
    }
}

void Session::typeText(std::string_view text) {
    // With -l the text is typed as it stands: "Enter" is five letters here.
    tmux("send-keys -t e2e -l " + shellQuoted(text));
}

void Session::resize(int width, int height) {
    tmux("resize-window -t e2e -x " + std::to_string(width) + " -y " + std::to_string(height));
    // Changed only after tmux has succeeded; lines and picture take their height from here.
    options.width = width;
    options.height = height;
}

int Session::bellCount() const {
    std::string output = readWholeFile(tmuxDirectory / "pane.log");
    // Bells leave no trace on the captured screen, so they are counted in the raw output, from the
    // start of the session.
    return static_cast<int>(std::count(output.begin(), output.end(), '\a'));
}

int Session::waitForBells(int count, std::chrono::milliseconds wait) {
    // The raw output reaches its log a moment after tmux has shown it.
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Waits for at least count bells and returns the number found, so a caller can notice extra
    // ones.
    while (bellCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut(std::to_string(count) + " bells (" + std::to_string(bellCount()) + " rang)");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return bellCount();
}

std::string Session::capture(bool withColours) const {
    // -N keeps spaces at the ends of lines, which picture needs for their background colour; -e
    // adds the escape sequences that parseCapture reads.
    return tmux(std::string("capture-pane -p -N -t e2e") + (withColours ? " -e" : ""));
}

std::vector<std::string> Session::lines() const {
    std::vector<std::string> screen = splitLines(capture(false));
    // Gives one entry per screen row, so that an index below the height is valid even if tmux
    // printed fewer lines.
    screen.resize(options.height);
    for (std::string& line : screen) {
        // Padding is cut off, so text can be compared without counting blanks; a blank row becomes
        // "".
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
    }
    return screen;
}

ScreenPicture::Picture Session::picture() const {
    return parseCapture(capture(true), options.height);
}

int Session::cursorRow() const {
    // tmux counts from 0, the rows and columns here from 1.
    return std::atoi(tmux("display-message -p -t e2e '#{cursor_y}'").c_str()) + 1;
}

int Session::cursorColumn() const {
    return std::atoi(tmux("display-message -p -t e2e '#{cursor_x}'").c_str()) + 1;
}

void Session::timedOut(const std::string& what) {
    // Set before the throw, so the directory is kept even if the test catches Timeout. This method
    // does not return, and the waiting loops depend on that to end.
    failed = true;
    std::string message = "timed out waiting for " + what + "; the screen:\n";
    // If the screen cannot be read either, the reason joins the message and Timeout is still what
    // the caller gets.
    try {
        int row = 0;
        for (const std::string& line : lines()) {
            ++row;
            message += (row < 10 ? " " : "") + std::to_string(row) + " |" + line + "\n";
        }
    } catch (const std::exception& error) {
        message += error.what();
    }
    throw Timeout(message);
}

void Session::waitForText(std::string_view text, int row, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::vector<std::string> screen = lines();
        for (int index = 0; index < static_cast<int>(screen.size()); ++index) {
            // Rows count from 1 and 0 means any row. The text must lie within one row; a match
            // across a line break is not found.
            if ((row == 0 || row == index + 1) && screen[index].find(text) != std::string::npos) {
                return;
            }
        }
        // Checked only after a look at the screen, so even a wait of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("\"" + std::string(text) + "\"" +
                     (row == 0 ? "" : " in row " + std::to_string(row)));
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

void Session::waitForTextGone(std::string_view text, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        bool present = false;
        for (const std::string& line : lines()) {
            present = present || line.find(text) != std::string::npos;
        }
        // Text that has not appeared yet counts as gone, so a test should see it first and then
        // wait for it to go.
        if (!present) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("\"" + std::string(text) + "\" to go");
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

int Session::waitForExit(std::chrono::milliseconds wait) {
    std::filesystem::path exitStatus = tmuxDirectory / "exit-status";
    // The wait applies twice, once to the status file and once to the exit line, so the whole call
    // can take about double.
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(exitStatus)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("the program to end");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // The prompt follows the status line: once it is there the screen is settled.
    waitForText("[exit ", 0, wait);
    // This is the shell's view of the status: a program ended by signal 15 gives 128 + 15 = 143.
    return std::atoi(readWholeFile(exitStatus).c_str());
}

int Session::programPid(std::chrono::milliseconds wait) {
    // The pane's own process is the shell, and the program is looked for among its direct
    // children.
    int shellPid = std::atoi(tmux("display-message -p -t e2e '#{pane_pid}'").c_str());
    // Linux keeps only the first 15 bytes of a process name in stat, so a longer file name would
    // not match uncut.
    std::string programName =
        std::filesystem::path(SCRIVORA_BINARY).filename().string().substr(0, 15);
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            // Entries that are no process, or one that has ended meanwhile, give an empty text and
            // are passed over below.
            std::string stat = readWholeFile(entry.path() / "stat");
            std::size_t open = stat.find('(');
            // The name may itself hold spaces or parentheses, so it runs from the first opening to
            // the last closing one.
            std::size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            // After the name come the state and the parent. In "4242 (prog) S 4200" the parent is
            // 4200, and atoi on the whole line gives the process number 4242.
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent == shellPid && stat.substr(open + 1, close - open - 1) == programName) {
                return std::atoi(stat.c_str());
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut("the program's process");
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

void Session::signalProgram(std::string_view signalName) {
    // programPid waits for the process to appear, so this may directly follow start; with no such
    // process it ends in Timeout.
    std::string command = "kill -" + std::string(signalName) + " " + std::to_string(programPid());
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(command + " failed");
    }
}

::testing::AssertionResult Session::terminalRestored() const {
    std::string before = readWholeFile(tmuxDirectory / "stty-before");
    std::string after = readWholeFile(tmuxDirectory / "stty-after");
    // Two missing files would compare as equal, so an empty first one is reported as a failure.
    // The second is written only after the program ends, which makes waitForExit the call to make
    // first.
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

} // namespace Tmux
