// A replacement run that is killed or runs out of disk space loses nothing: every file holds
// exactly its old text or exactly its new text, and a file holds its new text only when
// its backup holds its old text.
#include "RewriteHarness.h"

#include "host/RunError.h"
#include "job/SearchJob.h"
#include "support/Seed.h"
#include "support/Skip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace RewriteHarness;

struct SampleFile {
    std::string base;
    std::string oldText;
    std::string newText;
};

// Source-like files, about one line in ten holding the string; every third file has none.
std::vector<SampleFile> sampleFiles(int count, int linesEach) {
    std::vector<SampleFile> files;
    std::mt19937 random(12345);
    for (int f = 0; f < count; ++f) {
        SampleFile file{"F" + std::to_string(f), "", ""};
        for (int k = 0; k < linesEach; ++k) {
            bool hit = f % 3 != 2 && random() % 10 == 0;
            std::string line = "    value" + std::to_string(k) + " = compute(" +
                               std::to_string(random() % 1000) + ");";
            file.oldText += line + (hit ? " // foo" : "") + "\r\n";
            file.newText += line + (hit ? " // bar" : "") + "\r\n";
        }
        files.push_back(file);
    }
    return files;
}

void writeOriginals(const std::filesystem::path& directory, const std::vector<SampleFile>& files) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::filesystem::remove(entry.path());
    }
    for (const SampleFile& file : files) {
        writeBytes(directory / (file.base + ".BAS"), file.oldText);
    }
}

// Runs the replacement over every sample file in dosDirectory, with backups, the report in
// work.
void replaceAll(WorkDirectory& work, const std::string& dosDirectory,
                const std::vector<SampleFile>& files) {
    SearchJob job = typedJob("foo", 'Y', "bar", 'Y');
    work.openReport(job);
    job.dirPrefix = dosDirectory;
    for (const SampleFile& file : files) {
        work.processFile(job, dosDirectory + file.base, "BAS");
    }
}

struct Progress {
    int changed = 0;  // files that hold their new text
    int backedUp = 0; // backups made
};

// Checks every file against its two allowed states and its backup.
Progress checkFiles(const std::filesystem::path& directory, const std::vector<SampleFile>& files) {
    Progress progress;
    for (const SampleFile& file : files) {
        SCOPED_TRACE(file.base);
        std::string text = readBytes(directory / (file.base + ".BAS"));
        bool isOld = text == file.oldText;
        bool isNew = text == file.newText && !isOld;
        EXPECT_TRUE(isOld || isNew) << "the file is neither its old nor its new text";
        bool hasBackup = isThere(directory / (file.base + ".BAS.BAK"));
        if (hasBackup) {
            EXPECT_EQ(readBytes(directory / (file.base + ".BAS.BAK")), file.oldText);
            ++progress.backedUp;
        }
        if (isNew) {
            EXPECT_TRUE(hasBackup) << "changed without its backup";
            ++progress.changed;
        }
    }
    return progress;
}

// A small file system of its own, mounted for one run.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& where, int kilobytes) : path(where) {
        std::filesystem::create_directories(path);
        std::string options = "size=" + std::to_string(kilobytes) + "k";
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            umount2(path.c_str(), MNT_DETACH);
        }
    }
    bool isMounted() const { return mounted; }

  private:
    std::filesystem::path path;
    bool mounted = false;
};

TEST(ReplaceSafety, FullDiskEndsWithOneLineAndLosesNothing) {
    WorkDirectory work;
    std::filesystem::path disk = work.path() / "disk";
    std::string dosDisk = work.dosPrefix() + "disk\\";
    // Each file is three pages: its backup and its new text each need three more, so the
    // disk fills up at every step for one size or another.
    std::vector<SampleFile> files = sampleFiles(3, 300);
    int sawBackupFailure = 0, sawNewTextFailure = 0, sawWholeRun = 0;
    for (int kilobytes = 36; kilobytes <= 128; kilobytes += 4) {
        SCOPED_TRACE(std::to_string(kilobytes) + " KB");
        SmallDisk small(disk, kilobytes);
        SKIP_UNLESS(small.isMounted(), "cannot mount a small tmpfs here (needs root)");
        writeOriginals(disk, files);
        std::string message;
        try {
            replaceAll(work, dosDisk, files);
        } catch (const RunError::Failure& failure) {
            message = RunError::message(failure);
        }
        Progress progress = checkFiles(disk, files);
        if (message.empty()) {
            EXPECT_EQ(progress.changed, 2);
            ++sawWholeRun;
            continue;
        }
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("Disk full"), std::string::npos) << message;
        if (message.find("backup of") != std::string::npos) {
            ++sawBackupFailure;
        } else if (message.find(".BAS (unchanged)") != std::string::npos) {
            ++sawNewTextFailure;
        } else {
            ADD_FAILURE() << "a failure that names no file of the run: " << message;
        }
    }
    EXPECT_GT(sawBackupFailure, 0);
    EXPECT_GT(sawNewTextFailure, 0);
    EXPECT_GT(sawWholeRun, 0);
}

} // namespace
