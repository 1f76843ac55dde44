// Faults under the real binary in a terminal: a hangup or another signal, the terminal closed
// under a run, a kill at a random moment, a full disk and a file that may not be changed.
// The program ends, gives the terminal back where it still can, says what went wrong in one
// line, and leaves every file exactly its old or its new text.
#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using HostFiles::readBytes;
using HostFiles::setImmutable;

struct Sample {
    std::string name;
    std::string oldText;
    std::string newText;
};

// Many small source-like files, so that a run lasts long enough to be interrupted: each
// file costs a backup and, when it changes, a commit, both flushed to the disk.
std::vector<Sample> makeSamples(int count, std::size_t bytesEach) {
    std::mt19937 random(41);
    std::vector<Sample> samples;
    for (int f = 0; f < count; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.BAS", f);
        Sample sample{name, "", ""};
        for (int k = 0; sample.oldText.size() < bytesEach; ++k) {
            const bool hit = f % 5 != 4 && random() % 6 == 0;
            const std::string line =
                "  LET v" + std::to_string(k) + " = " + std::to_string(random() % 1000);
            sample.oldText += line + (hit ? " : GOSUB foo\r\n" : "\r\n");
            sample.newText += line + (hit ? " : GOSUB bar\r\n" : "\r\n");
        }
        samples.push_back(sample);
    }
    return samples;
}

void writeSamples(const Tmux::Session& session, const std::vector<Sample>& samples) {
    for (const Sample& sample : samples) {
        session.writeFile(sample.name, sample.oldText);
    }
}

// A file's backup: its whole name and .BAK.
std::string backupOf(const std::string& name) {
    return name + ".BAK";
}

// Every file is its old or its new text and a backup, where there is one, is the old text.
// Returns the bytes lost; counts the files checked.
long long checkSamples(const Tmux::Session& session, const std::vector<Sample>& samples,
                       int& checked) {
    long long lost = 0;
    for (const Sample& sample : samples) {
        ++checked;
        const fs::path file = session.directory() / sample.name;
        const std::string text = fs::exists(file) ? readBytes(file) : std::string("\x01missing");
        if (text != sample.oldText && text != sample.newText) {
            ADD_FAILURE() << sample.name << " is neither its old nor its new text";
            lost += static_cast<long long>(sample.oldText.size());
        }
        const fs::path backup = session.directory() / backupOf(sample.name);
        if (fs::exists(backup) && readBytes(backup) != sample.oldText) {
            ADD_FAILURE() << backupOf(sample.name) << " is not the old text";
            lost += static_cast<long long>(sample.oldText.size());
        }
        if (text == sample.newText && text != sample.oldText && !fs::exists(backup)) {
            ADD_FAILURE() << sample.name << " was changed without its backup";
        }
        if (sample.newText == sample.oldText && fs::exists(backup)) {
            ADD_FAILURE() << sample.name << " has no hit and got a backup";
        }
    }
    return lost;
}

// Answers the form for a replacement of foo by bar in *.BAS with backups.
void answerReplacement(Tmux::Session& session) {
    session.waitForText("Enter File Name");
    for (const char* answer : {"*.BAS", "foo", "y", "bar", "XREF.LST", "y"}) {
        session.typeText(answer);
        session.sendKeys({"Enter"});
    }
}

bool processGone(int pid) {
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        return true;
    }
    // A zombie has ended; only its parent has not collected it yet.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

int parentOf(int pid) {
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    return std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
}

// A hangup, a termination or an interrupt in the middle of a run: the program gives the
// terminal back and ends, and no file is lost.
TEST(FaultTerminal, SignalMidRunGivesTheTerminalBack) {
    const std::vector<Sample> samples = makeSamples(1500, 2500);
    const Sample& last = samples[samples.size() - 2]; // the last file that changes
    ASSERT_NE(last.oldText, last.newText);
    for (const char* signal : {"HUP", "TERM", "INT"}) {
        SCOPED_TRACE(signal);
        Tmux::Session session;
        writeSamples(session, samples);
        session.start();
        answerReplacement(session);
        session.waitForText("Processing ");
        session.signalProgram(signal);
        const int status = session.waitForExit();
        EXPECT_NE(status, 0) << "a run cut short by a signal ended as if it had finished";
        EXPECT_TRUE(session.terminalRestored());
        int checked = 0;
        EXPECT_EQ(checkSamples(session, samples, checked), 0);
        EXPECT_TRUE(readBytes(session.directory() / last.name) == last.oldText)
            << "the signal came after the run had ended: the test proves nothing";
    }
}

// The terminal itself goes away in the middle of a run (its tmux server ends): the program
// must end on its own, soon, without spinning on a dead terminal, and lose nothing.
TEST(FaultTerminal, TerminalClosedMidRunEndsTheProgram) {
    Tmux::Session session;
    const std::vector<Sample> samples = makeSamples(1500, 2500);
    writeSamples(session, samples);
    session.start();
    answerReplacement(session);
    session.waitForText("Processing ");
    const int program = session.programPid();
    const int shell = parentOf(program);
    const int server = parentOf(shell);
    ASSERT_GT(server, 1);
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!processGone(program) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(processGone(program)) << "the program goes on after its terminal closed";
    int checked = 0;
    EXPECT_EQ(checkSamples(session, samples, checked), 0);
}

// A tmpfs over the session's directory, mounted before anything is written there; it must be
// unmounted before the session removes the directory, so it is declared after the session.
class SmallDisk {
  public:
    SmallDisk(const fs::path& where, std::size_t bytes) : point(where) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            ::umount2(point.c_str(), MNT_DETACH);
        }
    }
    bool ok() const { return mounted; }

  private:
    fs::path point;
    bool mounted = false;
};

// The lines the program printed after it ended, before the shell's status line.
std::vector<std::string> messageLines(const Tmux::Session& session) {
    std::vector<std::string> found;
    for (const std::string& line : session.lines()) {
        if (line.rfind("scrivora:", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The disk runs full during a run: one line says so, the status is 1, the terminal is given
// back, and every file is its old or its new text.
TEST(FaultDiskFull, BinaryOnAFullDiskSaysSoInOneLine) {
    Tmux::Session session;
    SmallDisk disk(session.directory(), 1 << 20);
    SKIP_UNLESS(disk.ok(), "cannot mount a tmpfs here; the flow tests cover a full disk");
    const std::vector<Sample> samples = makeSamples(40, 9000);
    writeSamples(session, samples);
    // Room for the report, the listing and about half of the backups and rewrite files.
    const std::uintmax_t available = fs::space(session.directory()).available;
    std::ofstream ballast(session.directory() / "ballast.dat", std::ios::binary);
    const std::uintmax_t keep = 40 * 9000;
    ballast << std::string(static_cast<std::size_t>(available > keep ? available - keep : 0), 'x');
    ballast.close();

    session.start();
    answerReplacement(session);
    EXPECT_EQ(session.waitForExit(), 1);
    const std::vector<std::string> messages = messageLines(session);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("scrivora: Disk full: ", 0), 0u) << messages[0];
    EXPECT_TRUE(session.terminalRestored());
    int checked = 0;
    EXPECT_EQ(checkSamples(session, samples, checked), 0);
}

// A file that may not be changed: one line names it, the files before it are done, it and
// the files after it keep their old text.
TEST(FaultReadOnly, BinaryStopsAtAnUnchangeableFile) {
    Tmux::Session session;
    const std::vector<Sample> samples = makeSamples(5, 3000);
    writeSamples(session, samples);
    const fs::path locked = session.directory() / samples[1].name;
    SKIP_UNLESS(setImmutable(locked, true), "the file system here has no immutable flag");
    struct Unlock {
        fs::path path;
        ~Unlock() { setImmutable(path, false); }
    } unlock{locked};

    session.start();
    answerReplacement(session);
    EXPECT_EQ(session.waitForExit(), 1);
    const std::vector<std::string> messages = messageLines(session);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("scrivora: Permission denied: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(samples[1].name), std::string::npos) << messages[0];
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_EQ(readBytes(session.directory() / samples[0].name), samples[0].newText);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(readBytes(session.directory() / samples[i].name), samples[i].oldText)
            << samples[i].name;
    }
}

} // namespace
