// Two runs in one directory at once, made deterministic by stopping the first at a known
// point (between two files, or at a stage of a commit) and starting the second there, in a
// child process: a second replacement run ends with "Another run is replacing in ." before it
// touches anything in the directory, its report written up to that line; a search-only run
// takes no hold and finishes; the first run then finishes, and every file is its old or its
// new text, never a mix and never the second run's.
#include "ProgramRun.h"
#include "durable/Journal.h"
#include "host/SystemCalls.h"
#include "support/HostFiles.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The points of a commit at which the first run lets the second start: each a system call
// of the commit, met through the host's table.
enum class Stage {
    temporaryMade,  // a new text's unnamed temporary made (the first of the run)
    renamed,        // a rename of a batch made (its first: a backup's)
    writtenInPlace, // a hard-linked file's new text written over its old and flushed
};

// What the table's replacements go by while the first run runs.
Stage stopAt = Stage::temporaryMade;
std::function<void()> atStop;
int inPlaceFile = -1;

int openatThenStop(int directory, const char* name, int flags, mode_t mode) {
    const int opened = SystemCalls::host().openat(directory, name, flags, mode);
    if (opened >= 0 && (flags & O_ACCMODE) == O_WRONLY && (flags & O_TMPFILE) != O_TMPFILE) {
        inPlaceFile = opened;
    }
    if (opened >= 0 && (flags & O_TMPFILE) == O_TMPFILE && stopAt == Stage::temporaryMade) {
        atStop();
    }
    return opened;
}

int renameatThenStop(int fromDirectory, const char* from, int toDirectory, const char* to,
                     unsigned flags) {
    const int renamed = SystemCalls::host().renameat(fromDirectory, from, toDirectory, to, flags);
    if (renamed == 0 && flags == 0 && stopAt == Stage::renamed) {
        atStop();
    }
    return renamed;
}

int fsyncThenStop(int descriptor) {
    const int flushed = SystemCalls::host().fsync(descriptor);
    if (descriptor == inPlaceFile && stopAt == Stage::writtenInPlace) {
        atStop();
    }
    return flushed;
}

// Calls atStop when the first run reaches stopAt.
struct StopsAtStage {
    StopsAtStage() { inPlaceFile = -1; }
    ~StopsAtStage() { atStop = nullptr; }
    SystemCalls::Replaced<decltype(SystemCalls::Table::openat)> openat{SystemCalls::calls.openat,
                                                                       openatThenStop};
    SystemCalls::Replaced<decltype(SystemCalls::Table::renameat)> renameat{
        SystemCalls::calls.renameat, renameatThenStop};
    SystemCalls::Replaced<decltype(SystemCalls::Table::fsync)> fsync{SystemCalls::calls.fsync,
                                                                     fsyncThenStop};
};
using HostFiles::readBytes;
using HostFiles::writeBytes;
using ProgramRun::answers;

struct Sample {
    std::string name;
    std::string oldText;
    std::string newText;
};

// Six files with hits (foo, which the first run makes bar) and one without.
std::vector<Sample> makeSamples() {
    std::vector<Sample> samples;
    for (int f = 0; f < 7; ++f) {
        Sample sample{"F" + std::to_string(f) + ".BAS", "", ""};
        for (int k = 0; k < 300; ++k) {
            const bool hit = f != 6 && k % 9 == 0;
            const std::string line = "10 LET V" + std::to_string(k) + " = " + std::to_string(f);
            sample.oldText += line + (hit ? " : GOSUB foo\r\n" : "\r\n");
            sample.newText += line + (hit ? " : GOSUB bar\r\n" : "\r\n");
        }
        samples.push_back(sample);
    }
    return samples;
}

// What a look at every entry of the directory shows: a second run that touched anything
// (made, removed, renamed, wrote or changed the attributes of an entry) changes it.
using Snapshot = std::map<std::string, std::tuple<ino_t, off_t, long, long, long, long>>;
Snapshot snapshotOf(const fs::path& directory) {
    Snapshot snapshot;
    for (const auto& entry : fs::directory_iterator(directory)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        snapshot[entry.path().filename().string()] = {
            status.st_ino,          status.st_size,        status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
    }
    return snapshot;
}

// The outcome of a run in a child process, forked from inside the first run: the child's
// copy of the first run's state is dropped by the new run's reset; the first run's locks
// stay with the first run.
struct ChildOutcome {
    bool finished = false;
    std::string failure;
};
// The options of a first run that the second is forked from: no workers. A fork while a
// worker runs may copy a lock that worker holds (the allocator's) into a child that then waits
// for it forever, and the sanitizers end a child that starts threads after such a fork. The
// real program, with its workers, meets a held directory in the end-to-end tests
// (held_directory_test).
SearchRun::Options withoutWorkers() {
    SearchRun::Options options;
    options.workers = 0;
    return options;
}

ChildOutcome runInChild(const std::string& keys) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        SystemCalls::calls = SystemCalls::host();
        // A journal of its own: the journal's lock stops a second run started in the same
        // directory at once, and these cases are about the directories it then meets.
        const std::string state =
            fs::temp_directory_path() / ("scrivora-second-state-" + std::to_string(::getpid()));
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        const ProgramRun::Outcome outcome = ProgramRun::run(keys);
        std::error_code ignored;
        fs::remove_all(state, ignored);
        const std::string told = std::string(outcome.finished ? "1" : "0") + outcome.failure;
        (void)!::write(pipe[1], told.data(), told.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string told;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (told.empty()) {
        ADD_FAILURE() << "the second run told nothing";
        return {};
    }
    return {told[0] == '1', told.substr(1)};
}

struct Case {
    const char* name;
    int poll;    // between files: the first run's poll at which the second starts (0: none)
    Stage stage; // else the first time the first run reaches this stage
    bool secondReplaces;
};

TEST(ConcurrentRuns, SecondRunInAHeldDirectoryEndsAndTouchesNothing) {
    const Case cases[] = {
        {"between two files, commits waiting", 4, Stage::temporaryMade, true},
        {"new text's temporary made", 0, Stage::temporaryMade, true},
        {"a file of the batch renamed, the others waiting", 0, Stage::renamed, true},
        {"a hard-linked file written in place", 0, Stage::writtenInPlace, true},
        {"a search only beside a replacement", 0, Stage::renamed, false},
    };
    const std::vector<Sample> samples = makeSamples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory scratch;
        const fs::path directory = fs::path(scratch.path()) / "run";
        fs::create_directory(directory);
        for (const Sample& sample : samples) {
            writeBytes(directory / sample.name, sample.oldText);
        }
        // Two names of one file, both listed: written in place.
        fs::create_hard_link(directory / "F0.BAS", directory / "F0LINK.BAS");
        fs::current_path(directory);

        const std::string second = c.secondReplaces
                                       ? answers("*.BAS", "foo", "Y", "baz", "../second.lst", "Y")
                                       : answers("*.BAS", "foo", "Y", "", "../second.lst");
        const pid_t first = ::getpid();
        bool started = false;
        ChildOutcome outcome;
        bool untouched = false;
        const auto startSecond = [&] {
            if (started || ::getpid() != first) {
                return;
            }
            started = true;
            const Snapshot before = snapshotOf(directory);
            outcome = runInChild(second);
            untouched = snapshotOf(directory) == before;
        };
        std::optional<StopsAtStage> stops;
        if (c.poll == 0) {
            stopAt = c.stage;
            atStop = startSecond;
            stops.emplace();
        }
        const ProgramRun::Outcome firstOutcome = ProgramRun::run(
            answers("*.BAS", "foo", "Y", "bar", "../first.lst", "Y"),
            [&](int poll) {
                if (c.poll != 0 && poll == c.poll) {
                    startSecond();
                }
            },
            withoutWorkers());
        stops.reset();
        fs::current_path(scratch.path());

        ASSERT_TRUE(started) << "the first run never came to the point";
        EXPECT_TRUE(firstOutcome.finished) << firstOutcome.failure;
        if (c.secondReplaces) {
            EXPECT_FALSE(outcome.finished);
            EXPECT_EQ(outcome.failure, "Another run is replacing in .");
            EXPECT_TRUE(untouched) << "the second run changed the directory";
        } else {
            EXPECT_TRUE(outcome.finished) << outcome.failure;
        }
        // The second run's report, up to its error: the header at least.
        EXPECT_NE(readBytes(fs::path(scratch.path()) / "second.lst").find("Search for: foo"),
                  std::string::npos);
        for (const Sample& sample : samples) {
            SCOPED_TRACE(sample.name);
            EXPECT_TRUE(readBytes(directory / sample.name) == sample.newText)
                << "the first run did not leave its new text";
            if (sample.newText != sample.oldText) {
                EXPECT_TRUE(readBytes(directory / (sample.name + ".BAK")) == sample.oldText);
            }
        }
        EXPECT_EQ(fs::hard_link_count(directory / "F0.BAS"), 2u);
    }
}

// A directory held by another process (as a run holds it) ends a replacement run with the
// line naming it as typed, before anything in it is read or written; the current directory
// is ".", another by its directory part.
TEST(ConcurrentRuns, HeldDirectoryIsNamedAsTyped) {
    TempDirectory scratch;
    scratch.write("src/lib/A.BAS", "10 foo\r\n");
    const fs::path lib = fs::path(scratch.path()) / "src" / "lib";
    const int held = ::open(lib.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Snapshot before = snapshotOf(lib);
    const ProgramRun::Outcome outcome =
        ProgramRun::run(answers("src/lib/*.BAS", "foo", "Y", "bar", "XREF.LST", "N"));
    EXPECT_EQ(outcome.failure, "Another run is replacing in src/lib");
    EXPECT_TRUE(snapshotOf(lib) == before);
    EXPECT_EQ(scratch.read("src/lib/A.BAS"), "10 foo\r\n");
    // A search only reads there all the same.
    EXPECT_TRUE(ProgramRun::run(answers("src/lib/*.BAS", "foo", "Y", "", "XREF.LST")).finished);
    ::close(held);
    EXPECT_TRUE(
        ProgramRun::run(answers("src/lib/*.BAS", "foo", "Y", "bar", "XREF.LST", "N")).finished);
    EXPECT_EQ(scratch.read("src/lib/A.BAS"), "10 bar\r\n");
}

// A replacement run started where another one runs (which holds the directory's journal)
// ends with the same line before it reads or writes anything, whatever directory it names; a
// search only runs beside it.
TEST(ConcurrentRuns, SecondRunStartedInTheSameDirectoryEnds) {
    TempDirectory scratch;
    scratch.write("other/A.BAS", "10 foo\r\n");
    const std::optional<Journal::Place> place = Journal::placeHere();
    ASSERT_TRUE(place.has_value());
    std::optional<Journal::Lock> held = Journal::Lock::take(*place);
    ASSERT_TRUE(held.has_value());
    const fs::path other = fs::path(scratch.path()) / "other";
    const Snapshot before = snapshotOf(other);
    const ProgramRun::Outcome outcome =
        ProgramRun::run(answers("other/*.BAS", "foo", "Y", "bar", "XREF.LST", "Y"));
    EXPECT_EQ(outcome.failure, "Another run is replacing in .");
    EXPECT_TRUE(snapshotOf(other) == before);
    EXPECT_TRUE(ProgramRun::run(answers("other/*.BAS", "foo", "Y", "", "XREF.LST")).finished);
    held.reset();
    EXPECT_TRUE(
        ProgramRun::run(answers("other/*.BAS", "foo", "Y", "bar", "XREF.LST", "Y")).finished);
    EXPECT_EQ(scratch.read("other/A.BAS"), "10 bar\r\n");
}

} // namespace

namespace {

// Two replacement runs over overlapping trees: the second, started while the first is in
// the tree's second directory, ends naming the first directory of its own walk that the
// first run holds, and touches nothing there; the first run then finishes.
TEST(ConcurrentRuns, OverlappingTreesMeetInTheDirectoryTheFirstHolds) {
    struct TreeCase {
        const char* secondFiles;
        const char* line;
    };
    const TreeCase cases[] = {
        {"b/**/*.BAS", "Another run is replacing in b"},
        {"**/*.BAS", "Another run is replacing in ."},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.secondFiles);
        TempDirectory scratch;
        for (const char* name : {"a/F1.BAS", "a/F2.BAS", "b/F3.BAS", "b/F4.BAS", "b/c/F5.BAS"}) {
            scratch.write(name, "10 foo\r\n");
        }
        const fs::path b = fs::path(scratch.path()) / "b";
        const pid_t first = ::getpid();
        ChildOutcome outcome;
        bool untouched = false;
        // The fourth poll is b/F4.BAS's: b/F3.BAS has taken b's hold.
        const ProgramRun::Outcome firstOutcome = ProgramRun::run(
            answers("**/*.BAS", "foo", "Y", "bar", "first.lst", "N"),
            [&](int poll) {
                if (poll == 4 && ::getpid() == first) {
                    const Snapshot before = snapshotOf(b);
                    outcome =
                        runInChild(answers(c.secondFiles, "foo", "Y", "baz", "second.lst", "N"));
                    untouched = snapshotOf(b) == before;
                }
            },
            withoutWorkers());
        EXPECT_TRUE(firstOutcome.finished) << firstOutcome.failure;
        EXPECT_FALSE(outcome.finished);
        EXPECT_EQ(outcome.failure, c.line);
        EXPECT_TRUE(untouched) << "the second run changed b";
        for (const char* name : {"a/F1.BAS", "a/F2.BAS", "b/F3.BAS", "b/F4.BAS", "b/c/F5.BAS"}) {
            EXPECT_EQ(scratch.read(name), "10 bar\r\n") << name;
        }
    }
}

} // namespace
