// Faults under the whole program: the form answered on the test console and the search run
// over real files, killed at random moments, on a full disk, on read-only files and
// directories, with files and the work file changed or removed under it. Whatever happens,
// the program ends with one clear line or finishes, and every file of the user's is exactly
// its old text or exactly its new text, with the backup, where one was asked for, exactly
// its old text.
#include "ProgramRun.h"
#include "support/HostFaults.h"
#include "support/HostFiles.h"
#include "support/Seed.h"
#include "support/Skip.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using HostFiles::readBytes;
using HostFiles::setImmutable;
using HostFiles::upper;
using HostFiles::writeBytes;
using ProgramRun::answers;

// One file of the user's, as it is before the run and as a replacement of foo by bar leaves it.
struct Sample {
    std::string name;
    std::string oldText;
    std::string newText;
};

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Source-like files of about bytesEach bytes, lines ended by carriage return and line feed;
// one line in seven holds foo, and every fourth file holds none.
std::vector<Sample> makeSamples(int count, std::size_t bytesEach, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Sample> samples;
    for (int f = 0; f < count; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.BAS", f);
        Sample sample{name, "", ""};
        const bool hasHits = f % 4 != 3;
        for (int k = 0; sample.oldText.size() < bytesEach; ++k) {
            std::string line(random() % 12, ' ');
            line += "LET v" + std::to_string(k) + " = " + std::to_string(random() % 100000);
            if (hasHits && random() % 7 == 0) {
                line += random() % 2 ? " : GOSUB foo" : " REM foo and foo";
            }
            sample.oldText += line + "\r\n";
        }
        sample.newText = replacedAll(sample.oldText, "foo", "bar");
        samples.push_back(sample);
    }
    return samples;
}

void writeSamples(const fs::path& directory, const std::vector<Sample>& samples) {
    fs::create_directories(directory);
    for (const Sample& sample : samples) {
        writeBytes(directory / sample.name, sample.oldText);
    }
}

std::string withExtension(const std::string& name, const std::string& extension) {
    return name.substr(0, name.find('.')) + "." + extension;
}

// A file's backup: its whole name and .BAK, beside it.
std::string backupNameOf(const std::string& name) {
    return name + ".BAK";
}

// What the checks count over a test.
struct Tally {
    int filesChecked = 0;
    int filesNew = 0;
    long long bytesLost = 0;
    int strayFiles = 0;
};

// Checks every sample against its two allowed states and its backup, and names every file
// in the directory the program had no business leaving there. complete: the run was not
// interrupted, so every file must hold its new text and nothing stray may be left.
// The second name of a hard-linked sample (an extension the run's *.BAS never selects).
std::string linkNameOf(const std::string& name) {
    return withExtension(name, "LNK");
}

bool isLinked(const fs::path& directory, const Sample& sample) {
    return fs::exists(directory / linkNameOf(sample.name));
}

void checkSamples(const fs::path& directory, const std::vector<Sample>& samples, bool backups,
                  bool complete, Tally& tally) {
    std::set<std::string> expected = {"XREF.LST", "TSTMP.TXT", "ORV.CFG"};
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        ++tally.filesChecked;
        expected.insert(sample.name);
        expected.insert(upper(backupNameOf(sample.name)));
        const fs::path file = directory / sample.name;
        if (!fs::exists(file)) {
            ADD_FAILURE() << "the file is gone";
            tally.bytesLost += static_cast<long long>(sample.oldText.size());
            continue;
        }
        const std::string text = readBytes(file);
        const bool isNew = text == sample.newText;
        const bool linked = isLinked(directory, sample);
        if (linked) {
            expected.insert(linkNameOf(sample.name));
            EXPECT_EQ(fs::hard_link_count(file), 2u) << "the file lost its second name";
            EXPECT_TRUE(readBytes(directory / linkNameOf(sample.name)) == text)
                << "the two names of one file show different texts";
        }
        const fs::path backupFile = directory / backupNameOf(sample.name);
        // A hard-linked file is written in place once its old text is in its backup: a kill
        // then may leave it mixed, but only with the old text in the backup.
        const bool mixedButKept =
            linked && fs::exists(backupFile) && readBytes(backupFile) == sample.oldText;
        if (text != sample.oldText && !isNew && !mixedButKept) {
            ADD_FAILURE() << "the file is neither its old nor its new text (" << text.size()
                          << " bytes)";
            tally.bytesLost += static_cast<long long>(sample.oldText.size());
        }
        const bool changes = sample.newText != sample.oldText;
        if (isNew && changes) {
            ++tally.filesNew;
        }
        if (complete) {
            EXPECT_TRUE(isNew) << "an undisturbed run left the old text";
        }
        const fs::path backup = directory / backupNameOf(sample.name);
        if (fs::exists(backup)) {
            EXPECT_TRUE(backups) << "a backup nobody asked for";
            EXPECT_TRUE(changes) << "a backup of a file without a hit";
            if (readBytes(backup) != sample.oldText) {
                ADD_FAILURE() << "the backup is not the old text";
                tally.bytesLost += static_cast<long long>(sample.oldText.size());
            }
        } else if (backups && changes && (isNew || complete)) {
            ADD_FAILURE() << "the file was processed without its backup";
        }
    }
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (!expected.count(upper(name))) {
            ++tally.strayFiles;
            if (complete) {
                ADD_FAILURE() << "a stray file after an undisturbed run: " << name;
            }
        }
    }
}

const std::string replaceKeys = answers("*.BAS", "foo", "Y", "bar", "XREF.LST", "Y");

// A tmpfs mounted for the test, when this process may mount one; unmounted at the end.
class SmallDisk {
  public:
    SmallDisk(const fs::path& where, std::size_t bytes) : point(where) {
        fs::create_directories(point);
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            std::error_code ignored;
            fs::current_path(point.parent_path(), ignored);
            ::umount2(point.c_str(), MNT_DETACH);
        }
    }
    bool ok() const { return mounted; }

  private:
    fs::path point;
    bool mounted = false;
};

// Leaves about free bytes free on the disk holding directory.
void fillDisk(const fs::path& directory, std::uintmax_t free) {
    const std::uintmax_t available = fs::space(directory).available;
    const fs::path ballast = directory / "ballast";
    std::ofstream out(ballast, std::ios::binary);
    const std::string block(4096, 'x');
    for (std::uintmax_t left = available > free ? available - free : 0; left > 0;) {
        const std::size_t now =
            static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
}

// The run on a full disk, with the disk running full at every stage: opening the report,
// the work file, a backup, the new text, a commit.
TEST(FaultDiskFull, EveryStageOfFullDiskEndsCleanly) {
    TempDirectory scratch;
    const fs::path disk = fs::path(scratch.path()) / "disk";
    SmallDisk smallDisk(disk, 2 << 20);
    SKIP_UNLESS(smallDisk.ok(),
                "cannot mount a tmpfs here; the write-failure test covers a full disk");
    const std::vector<Sample> samples = makeSamples(8, 20000, 11);
    std::size_t need = 0;
    for (const Sample& sample : samples) {
        need += 2 * sample.oldText.size() + sample.newText.size();
    }
    int failures = 0;
    int finished = 0;
    Tally tally;
    for (std::uintmax_t free = 0; free < need + 64 * 1024; free += 9 * 1024) {
        SCOPED_TRACE("free " + std::to_string(free));
        for (const auto& entry : fs::directory_iterator(disk)) {
            fs::remove_all(entry.path());
        }
        writeSamples(disk, samples);
        fillDisk(disk, free);
        fs::current_path(disk);
        const ProgramRun::Outcome outcome = ProgramRun::run(replaceKeys);
        fs::current_path(scratch.path());
        fs::remove(disk / "ballast");
        if (outcome.finished) {
            ++finished;
        } else {
            ++failures;
            EXPECT_NE(outcome.failure.find("Disk full"), std::string::npos) << outcome.failure;
            EXPECT_EQ(outcome.failure.find('\n'), std::string::npos) << outcome.failure;
        }
        checkSamples(disk, samples, true, outcome.finished, tally);
    }
    std::printf("[ disk full ] %d runs ended by a full disk, %d finished; %d files checked, %lld "
                "bytes lost\n",
                failures, finished, tally.filesChecked, tally.bytesLost);
    EXPECT_GT(failures, 5);
    EXPECT_GT(finished, 0);
    EXPECT_EQ(tally.bytesLost, 0);
}

// The same through the platform's write-failure seam, which needs no mount: the writes fail
// after every number of bytes from 0 on, so the failure falls on every write of the run.
TEST(FaultDiskFull, WriteFailingAtEveryPointLosesNothing) {
    TempDirectory scratch;
    const std::vector<Sample> samples = makeSamples(5, 3000, 13);
    int failures = 0;
    int finished = 0;
    Tally tally;
    for (long long after = 0; finished == 0; after += 97) {
        SCOPED_TRACE("writes fail after " + std::to_string(after) + " bytes");
        const fs::path directory = fs::path(scratch.path()) / "run";
        fs::remove_all(directory);
        writeSamples(directory, samples);
        fs::current_path(directory);
        std::optional<HostFaults::FailWritesAfter> fault(std::in_place, after);
        const ProgramRun::Outcome outcome = ProgramRun::run(replaceKeys);
        fault.reset();
        fs::current_path(scratch.path());
        if (outcome.finished) {
            ++finished;
        } else {
            ++failures;
            EXPECT_NE(outcome.failure.find("Disk full"), std::string::npos) << outcome.failure;
        }
        checkSamples(directory, samples, true, outcome.finished, tally);
        ASSERT_LT(after, 1 << 22) << "the run never finished";
    }
    std::printf("[ write failures ] %d runs ended by a failed write, %d finished; %d files "
                "checked, %lld bytes lost\n",
                failures, finished, tally.filesChecked, tally.bytesLost);
    EXPECT_EQ(tally.bytesLost, 0);
}

// Makes a file or directory unchangeable for the test: the immutable flag, or else a
// read-only bind mount of it over itself. Undone at the end.
class ReadOnly {
  public:
    explicit ReadOnly(const fs::path& what) : path(what) {
        if (setImmutable(path, true)) {
            how = How::immutable;
        } else if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0) {
                how = How::bindMount;
            } else {
                ::umount2(path.c_str(), MNT_DETACH);
            }
        }
    }
    ~ReadOnly() {
        if (how == How::immutable) {
            setImmutable(path, false);
        } else if (how == How::bindMount) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
    bool ok() const { return how != How::none; }

  private:
    enum class How { none, immutable, bindMount };
    fs::path path;
    How how = How::none;
};

// A file that may not be changed stops the run at its commit with one clear line: the files
// before it hold their new text, it and the files after it their old text.
TEST(FaultReadOnly, UnchangeableFileStopsTheRunAtItsCommit) {
    TempDirectory scratch;
    const std::vector<Sample> samples = makeSamples(6, 4000, 17);
    const fs::path directory = fs::path(scratch.path()) / "src";
    writeSamples(directory, samples);
    ASSERT_NE(samples[2].oldText, samples[2].newText);
    std::optional<ReadOnly> locked(directory / samples[2].name);
    SKIP_UNLESS(locked->ok(), "neither the immutable flag nor a bind mount is available here");
    fs::current_path(directory);
    const ProgramRun::Outcome outcome = ProgramRun::run(replaceKeys);
    fs::current_path(scratch.path());
    locked.reset();

    EXPECT_FALSE(outcome.finished);
    EXPECT_NE(outcome.failure.find("Permission denied"), std::string::npos) << outcome.failure;
    EXPECT_NE(outcome.failure.find(samples[2].name), std::string::npos) << outcome.failure;
    Tally tally;
    checkSamples(directory, samples, true, false, tally);
    EXPECT_EQ(readBytes(directory / samples[0].name), samples[0].newText);
    EXPECT_EQ(readBytes(directory / samples[1].name), samples[1].newText);
    for (std::size_t i = 2; i < samples.size(); ++i) {
        EXPECT_EQ(readBytes(directory / samples[i].name), samples[i].oldText) << samples[i].name;
    }
    EXPECT_EQ(tally.bytesLost, 0);
}

// A directory whose entries may not be changed: the run over its files, from a writable
// current directory, stops at the first backup or new text with one clear line, and no
// file in it changes.
TEST(FaultReadOnly, UnchangeableDirectoryChangesNothing) {
    struct Case {
        const char* name;
        const char* backups;
    };
    for (const Case& c : {Case{"with backups", "Y"}, Case{"without backups", "N"}}) {
        SCOPED_TRACE(c.name);
        TempDirectory scratch;
        const std::vector<Sample> samples = makeSamples(4, 3000, 19);
        const fs::path sources = fs::path(scratch.path()) / "src";
        writeSamples(sources, samples);
        fs::create_directories(fs::path(scratch.path()) / "work");
        std::optional<ReadOnly> locked(sources);
        SKIP_UNLESS(locked->ok(), "neither the immutable flag nor a bind mount is available here");
        fs::current_path(fs::path(scratch.path()) / "work");
        const ProgramRun::Outcome outcome =
            ProgramRun::run(answers("..\\SRC\\*.BAS", "foo", "Y", "bar", "XREF.LST", c.backups));
        fs::current_path(scratch.path());
        locked.reset();

        EXPECT_FALSE(outcome.finished);
        EXPECT_NE(outcome.failure.find("Permission denied"), std::string::npos) << outcome.failure;
        EXPECT_EQ(outcome.failure.find('\n'), std::string::npos);
        for (const Sample& sample : samples) {
            EXPECT_EQ(readBytes(sources / sample.name), sample.oldText) << sample.name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(sources), fs::directory_iterator()),
                  static_cast<long>(samples.size()))
            << "something was created in the read-only directory";
    }
}

// What another program does to a file while Scrivora reads it.
enum class Change { replacedWhole, rewrittenInPlace, truncated, appended, removed };

struct ChangeCase {
    const char* name;
    Change change;
    const char* backups;
};

// Waits until the file is first read, then changes it; gives up after a few seconds.
class ChangeWhenRead {
  public:
    ChangeWhenRead(const fs::path& file, Change change, std::string replacement)
        : file(file), change(change), replacement(std::move(replacement)) {
        descriptor = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (descriptor >= 0 && inotify_add_watch(descriptor, file.c_str(), IN_ACCESS) >= 0) {
            watcher = std::thread([this] { watch(); });
        }
    }
    ~ChangeWhenRead() {
        stop = true;
        if (watcher.joinable()) {
            watcher.join();
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    bool watching() const { return watcher.joinable(); }
    // True once the change was made. A run that stops at once on the change can end while
    // the change is still being finished, so this waits for it a little.
    bool changed() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done;
    }
    // What the file holds after the change, when it is still there.
    const std::string& content() const { return replacement; }

  private:
    void watch() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{descriptor, POLLIN, 0};
            if (::poll(&wait, 1, 10) <= 0) {
                continue;
            }
            alignas(inotify_event) char events[4096];
            if (::read(descriptor, events, sizeof events) <= 0) {
                continue;
            }
            act();
            done = true;
            return;
        }
    }

    void act() {
        switch (change) {
        case Change::replacedWhole: {
            // As an editor saves: a new file renamed over the old one.
            const fs::path fresh = file.string() + ".new";
            writeBytes(fresh, replacement);
            fs::rename(fresh, file);
            break;
        }
        case Change::rewrittenInPlace:
            writeBytes(file, replacement);
            break;
        case Change::truncated:
            fs::resize_file(file, 0);
            break;
        case Change::appended: {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out.write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
            break;
        }
        case Change::removed:
            fs::remove(file);
            break;
        }
    }

    fs::path file;
    Change change;
    std::string replacement;
    int descriptor = -1;
    std::thread watcher;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

// A file changed by another program while the run reads it: the other program's text is
// never lost, and never mixed with the text the run read. The changed file ends as the
// other program left it, or as the replacement of exactly that text when the run read all
// of it and its backup (if one was asked for) holds it too. A removed file stays away, or
// is there empty (a missing name is opened as an empty file), or holds the replacement of
// all it held. A backup is never a part of a text: it is the whole text the run began with.
TEST(FaultChangedWhileRead, OtherProgramsChangeSurvives) {
    const ChangeCase cases[] = {
        {"replaced as a whole", Change::replacedWhole, "N"},
        {"replaced as a whole, with backups", Change::replacedWhole, "Y"},
        {"rewritten in place", Change::rewrittenInPlace, "N"},
        {"truncated", Change::truncated, "N"},
        {"truncated, with backups", Change::truncated, "Y"},
        {"appended to", Change::appended, "N"},
        {"removed", Change::removed, "N"},
        {"removed, with backups", Change::removed, "Y"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory scratch;
        // One large file first, read in many pieces, and small ones after it, so that the run
        // is still going on when the change is made.
        std::vector<Sample> samples = makeSamples(5, 2000, 23);
        const Sample large = makeSamples(1, 6 << 20, 29)[0];
        const fs::path directory = fs::path(scratch.path()) / "src";
        writeSamples(directory, samples);
        const std::string largeName = "A000.BAS";
        writeBytes(directory / largeName, large.oldText);

        std::string after;
        switch (c.change) {
        case Change::replacedWhole:
        case Change::rewrittenInPlace:
            after = "REM the other program's text, with foo\r\n";
            break;
        case Change::appended:
            after = large.oldText + "REM appended foo\r\n";
            break;
        case Change::truncated:
        case Change::removed:
            break;
        }
        ChangeWhenRead changer(directory / largeName, c.change,
                               c.change == Change::appended ? "REM appended foo\r\n" : after);
        ASSERT_TRUE(changer.watching());
        fs::current_path(directory);
        const ProgramRun::Outcome outcome =
            ProgramRun::run(answers("*.BAS", "foo", "Y", "bar", "XREF.LST", c.backups));
        fs::current_path(scratch.path());
        ASSERT_TRUE(changer.changed()) << "the change did not happen during the run";

        if (!outcome.finished) {
            EXPECT_FALSE(outcome.failure.empty());
            EXPECT_EQ(outcome.failure.find('\n'), std::string::npos);
        }
        const fs::path file = directory / largeName;
        const fs::path backup = directory / backupNameOf(largeName);
        const bool backedUp = fs::exists(backup);
        const std::string backupText = backedUp ? readBytes(backup) : "";
        if (c.change == Change::removed) {
            if (fs::exists(file)) {
                const std::string text = readBytes(file);
                EXPECT_TRUE(text.empty() || text == large.newText)
                    << "a removed file came back mixed: " << text.size() << " bytes";
            }
        } else {
            ASSERT_TRUE(fs::exists(file));
            const std::string text = readBytes(file);
            const bool replacedWhole = text == replacedAll(after, "foo", "bar") &&
                                       (*c.backups == 'N' || backupText == after);
            EXPECT_TRUE(text == after || replacedWhole)
                << "the other program's change was lost: the file holds " << text.size()
                << " bytes, the change left " << after.size()
                << (text == replacedAll(after, "foo", "bar") ? " (replaced, but not backed up)"
                                                             : "");
        }
        if (backedUp) {
            EXPECT_TRUE(backupText == large.oldText || backupText == after)
                << "the backup is not a whole text the file held: " << backupText.size()
                << " bytes";
        }
        Tally tally;
        checkSamples(directory, samples, *c.backups == 'Y', false, tally);
    }
}

// Things done to the files between two files of the run, through the poll the run makes
// before each file: the next file removed, or put back as a FIFO. The run finishes, or
// ends with one clear line, and every file is its old or its new text.
TEST(FaultBetweenFiles, FilesDisappearing) {
    struct Case {
        const char* name;
        std::function<void(int poll, const fs::path& directory)> act;
        bool allFilesDone; // the run still comes to every file
    };
    const Case cases[] = {
        {"next file removed",
         [](int poll, const fs::path& d) {
             if (poll == 3) {
                 fs::remove(d / "F002.BAS");
             }
         },
         false},
        {"next file replaced by a FIFO",
         [](int poll, const fs::path& d) {
             if (poll == 3) {
                 fs::remove(d / "F002.BAS");
                 ::mkfifo((d / "F002.BAS").c_str(), 0600);
             }
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory scratch;
        const std::vector<Sample> samples = makeSamples(6, 3000, 31);
        const fs::path directory = fs::path(scratch.path()) / "src";
        writeSamples(directory, samples);
        fs::create_directories(fs::path(scratch.path()) / "outside");
        writeBytes(fs::path(scratch.path()) / "outside" / "ETC.BAS", "foo\r\n");
        fs::current_path(directory);
        const ProgramRun::Outcome outcome =
            ProgramRun::run(replaceKeys, [&](int poll) { c.act(poll, directory); });
        fs::current_path(scratch.path());
        if (!outcome.finished) {
            EXPECT_FALSE(outcome.failure.empty());
            EXPECT_EQ(outcome.failure.find('\n'), std::string::npos);
        }
        for (const Sample& sample : samples) {
            SCOPED_TRACE(sample.name);
            const fs::path file = directory / sample.name;
            if (sample.name == "F002.BAS" && !fs::is_regular_file(file)) {
                continue; // removed under the run, or a FIFO now: never made anew
            }
            const std::string text = readBytes(file);
            EXPECT_TRUE(text == sample.oldText || text == sample.newText);
            if (c.allFilesDone) {
                EXPECT_EQ(text, sample.newText);
            }
            const fs::path backup = directory / backupNameOf(sample.name);
            if (fs::exists(backup)) {
                EXPECT_TRUE(readBytes(backup) == sample.oldText);
            }
        }
        EXPECT_EQ(readBytes(fs::path(scratch.path()) / "outside" / "ETC.BAS"), "foo\r\n");
    }
}

} // namespace
