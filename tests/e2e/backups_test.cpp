// Backups and rewrites as a user meets them, in a real terminal over a real directory: only a
// changed file gets a backup, named by its whole name; no run leaves a rewrite file; a
// private file's backup is private from the moment it is made; a link at a backup's name
// stops the run before anything is written through it.
#include "support/HostFiles.h"
#include "support/Skip.h"
#include "support/Tmux.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The directory's names, each with its bytes (a link: where it points).
std::map<std::string, std::string> entriesOf(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        entries[name] = fs::is_symlink(entry.symlink_status())
                            ? "-> " + fs::read_symlink(entry.path()).string()
                            : HostFiles::readBytes(entry.path());
    }
    return entries;
}

bool endsInOld(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string last = name.substr(name.size() - 4);
    for (char& c : last) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return last == ".OLD";
}

std::string screenOf(const Tmux::Session& session) {
    std::string screen;
    for (const std::string& line : session.lines()) {
        screen += line + "\n";
    }
    return screen;
}

// Answers the form for a replacement run and waits for its end; returns the exit status.
int replaceRun(Tmux::Session& session, const std::string& fileSpec, const std::string& search,
               const std::string& replacement, const std::string& backups = "y") {
    session.start();
    const auto answer = [&](const std::string& prompt, const std::string& text) {
        session.waitForText(prompt, 23);
        if (!text.empty()) {
            session.typeText(text);
        }
        session.sendKeys({"Enter"});
    };
    answer("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", fileSpec);
    answer("Enter search string or Esc to restart", search);
    answer("Enter Y or N as required, or press Esc to Restart", "y");
    answer("Enter Replacement String (Preceed File Text File Name With #T#", replacement);
    answer("Enter Output Device/File Name or Esc to Restart (Default=PRN:)", "report.txt");
    answer("Enter Y or N as required, or press Esc to Restart", backups);
    return session.waitForExit();
}

// The report's own name, whatever case the run gives it.
bool isReport(const std::string& name) {
    return name == "report.txt" || name == "REPORT.TXT";
}

// A file without a hit is not touched at all: no backup, the same inode and times. No run,
// one that ends well or one that ends at an error, leaves a rewrite file.
TEST(BackupsEndToEnd, FileWithoutAHitGetsNoBackupAndNoRunLeavesAnOld) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    session.writeFile("hit.c", "int foo;\n");
    session.writeFile("plain.c", "int bar;\n");
    struct stat before {};
    ASSERT_EQ(::stat((dir / "plain.c").c_str(), &before), 0);
    EXPECT_EQ(replaceRun(session, "*.c", "foo", "qux"), 0);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "plain.c").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "plain.c was replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    std::map<std::string, std::string> entries = entriesOf(dir);
    for (auto it = entries.begin(); it != entries.end();) {
        it = isReport(it->first) || it->first == "orv.cfg" ? entries.erase(it) : std::next(it);
    }
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"hit.c", "int qux;\n"},
                                                           {"hit.c.BAK", "int foo;\n"},
                                                           {"plain.c", "int bar;\n"}}));

    // A run that ends at a file it may not write (the last one listed) leaves none either.
    Tmux::Session failing;
    failing.writeFile("a.c", "foo\n");
    failing.writeFile("b.c", "bar\n");
    failing.writeFile("z.c", "foo\n");
    ASSERT_EQ(::chmod((failing.directory() / "z.c").c_str(), 0444), 0);
    EXPECT_EQ(replaceRun(failing, "*.c", "foo", "qux", "n"), 1);
    EXPECT_NE(screenOf(failing).find("scrivora: Permission denied: z.c"), std::string::npos)
        << screenOf(failing);
    EXPECT_EQ(failing.readFile("a.c"), "qux\n");
    EXPECT_EQ(failing.readFile("z.c"), "foo\n");
    for (const Tmux::Session* one : {&session, &failing}) {
        for (const auto& entry : fs::directory_iterator(one->directory())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(endsInOld(name)) << "left: " << name;
            EXPECT_EQ(name.find(".scrivora"), std::string::npos) << "left: " << name;
        }
    }
}

// main.c and main.h each keep their own backup, also when two runs make them: a run over
// *.c, then one over *.h in the directory the first left.
TEST(BackupsEndToEnd, MainCAndMainHKeepTheirOwnBackupsAcrossRuns) {
    Tmux::Session first;
    first.writeFile("main.c", "foo in c\n");
    first.writeFile("main.h", "foo in h\n");
    EXPECT_EQ(replaceRun(first, "*.c", "foo", "bar"), 0);
    EXPECT_EQ(first.readFile("main.c.BAK"), "foo in c\n");
    EXPECT_FALSE(first.fileExists("main.h.BAK"));

    Tmux::Session second;
    for (const auto& entry : fs::directory_iterator(first.directory())) {
        if (entry.is_regular_file() && !isReport(entry.path().filename().string())) {
            second.writeFile(entry.path().filename().string(), HostFiles::readBytes(entry.path()));
        }
    }
    EXPECT_EQ(replaceRun(second, "*.h", "foo", "bar"), 0);
    std::map<std::string, std::string> entries = entriesOf(second.directory());
    for (auto it = entries.begin(); it != entries.end();) {
        it = isReport(it->first) || it->first == "orv.cfg" ? entries.erase(it) : std::next(it);
    }
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"main.c", "bar in c\n"},
                                                           {"main.c.BAK", "foo in c\n"},
                                                           {"main.h", "bar in h\n"},
                                                           {"main.h.BAK", "foo in h\n"}}));
}

// The calls of a traced run that give a file in dir its mode: every open that creates a file
// there, and every change of a mode. Each as (the call's line, the mode it gives).
std::vector<std::pair<std::string, unsigned>> modesGiven(const std::string& trace) {
    static const std::regex creating(
        R"(\bopen(at)?\(.*(O_CREAT|O_TMPFILE)[^)]*, (0[0-7]*)\)\s*=\s*\d)");
    static const std::regex changing(R"(\b(f?chmod|fchmodat)\(.*, (0[0-7]*)(, [^)]*)?\)\s*=\s*0)");
    std::vector<std::pair<std::string, unsigned>> given;
    std::istringstream lines(trace);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, creating)) {
            given.emplace_back(line, std::stoul(match[3].str(), nullptr, 8));
        } else if (std::regex_search(line, match, changing)) {
            given.emplace_back(line, std::stoul(match[2].str(), nullptr, 8));
        }
    }
    return given;
}

// A file only its owner may read gets a backup only its owner may read, at every moment: the
// run, traced, creates every file with no bit for group or others and never gives one such a
// bit. A backup created 0644, or given the umask's mode before the file's, fails this.
TEST(BackupsEndToEnd, PrivateFilesBackupIsNeverReadableByOthers) {
    SKIP_UNLESS(std::system("strace -V > /dev/null 2>&1") == 0, "strace is missing");
    Tmux::Options options;
    const fs::path log =
        fs::temp_directory_path() / ("scrivora-backup-trace-" + std::to_string(::getpid()));
    // The leak checker of a sanitizer build cannot work under a tracer, and would end the run.
    options.commandPrefix = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f "
                            "-qq -o '" +
                            log.string() + "' -e trace=open,openat,creat,chmod,fchmod,fchmodat";
    Tmux::Session session(options);
    const fs::path dir = session.directory();
    session.writeFile("secret.c", "key = foo;\n");
    ASSERT_EQ(::chmod((dir / "secret.c").c_str(), 0600), 0);
    session.writeFile("secret.c.BAK", "an older backup, once readable by all\n");
    ASSERT_EQ(::chmod((dir / "secret.c.BAK").c_str(), 0644), 0);
    EXPECT_EQ(replaceRun(session, "secret.c", "foo", "bar"), 0);

    struct stat backup {};
    ASSERT_EQ(::lstat((dir / "secret.c.BAK").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_mode & 07777, 0600u);
    EXPECT_EQ(session.readFile("secret.c.BAK"), "key = foo;\n");
    EXPECT_EQ(session.readFile("secret.c"), "key = bar;\n");

    const std::string trace = HostFiles::readBytes(log);
    fs::remove(log);
    const auto given = modesGiven(trace);
    int created = 0;
    for (const auto& [line, mode] : given) {
        created += line.find("O_TMPFILE") != std::string::npos ||
                   line.find("O_CREAT") != std::string::npos;
        // A creating open of the system's own for the private file: a temporary (unnamed, or
        // named for a moment) or a name beside it. The run's other files (the report, the
        // work file) are not made for it. Every change of a mode is.
        const bool open = line.find("open") != std::string::npos;
        if (open && line.find("O_TMPFILE") == std::string::npos &&
            line.find(".scrivora") == std::string::npos &&
            line.find("secret") == std::string::npos) {
            continue;
        }
        EXPECT_EQ(mode & 077, 0u) << "a mode readable by others: " << line;
    }
    // The backup and the new text: two temporaries at least, or the trace saw nothing.
    EXPECT_GE(created, 2) << trace;
}

// A symbolic link at a backup's name stops the run before anything is written: the file
// keeps its text, the link stays a link and its target keeps its own text.
TEST(BackupsEndToEnd, LinkAtBackupNameStopsTheRunWithItsTargetUntouched) {
    Tmux::Session session;
    const fs::path dir = session.directory();
    session.writeFile("main.c", "int foo;\n");
    session.writeFile("victim.txt", "not main.c's\n");
    fs::create_symlink("victim.txt", dir / "main.c.BAK");
    EXPECT_EQ(replaceRun(session, "*.c", "foo", "bar"), 1);
    EXPECT_NE(screenOf(session).find("scrivora: File exists: main.c.BAK"), std::string::npos)
        << screenOf(session);
    EXPECT_EQ(session.readFile("main.c"), "int foo;\n");
    EXPECT_EQ(session.readFile("victim.txt"), "not main.c's\n");
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir / "main.c.BAK")));
    EXPECT_EQ(fs::read_symlink(dir / "main.c.BAK"), "victim.txt");
}

} // namespace
