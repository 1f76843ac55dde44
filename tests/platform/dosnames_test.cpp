#include "platform/DosNames.h"

#include "platform/DirectoryCache.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/RunError.h"
#include "support/RunFailure.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every listed host name with the 8.3 name it is listed under.
std::map<std::string, std::string> aliases(const std::string& directory) {
    std::map<std::string, std::string> result;
    for (const DosNames::Entry& entry : DosNames::list(directory)) {
        result[entry.hostName] =
            entry.dosExtension.empty() ? entry.dosBase : entry.dosBase + "." + entry.dosExtension;
    }
    return result;
}

// The hidden names in a directory (a copy's temporary that stayed behind).
std::vector<std::string> hiddenNamesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' && name != ".hidden") {
            names.push_back(name);
        }
    }
    return names;
}

class DosNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DosNames::forgetCache();
        for (const char* name :
             {"Main.bas", "README.TXT", "Readme.txt", "readme.txt", "longfilename.c", "longfile2.c",
              "my file.txt", "a.b.c", "ok.c", "x+y=z[1].c", " lead.c", "trailing.", "NOEXT",
              "many.dots.in.name", ".hidden", "Src/inner.c", "Src/Long Directory Name/deep.c"}) {
            scratch.write(name, name);
        }
        fs::create_symlink("Main.bas", scratch.pathOf("link.c"));
    }
    TempDirectory scratch;
};

TEST_F(DosNamesTest, ListingsGiveEveryHostNameItsDosName) {
    const std::map<std::string, std::string> expected = {
        {".", "."},
        {"..", ".."},
        {" lead.c", "LEAD~1.C"},
        {"NOEXT", "NOEXT"},
        {"README.TXT", "README.TXT"},   // first in byte order: keeps the plain name
        {"Readme.txt", "README~1.TXT"}, // differs from it only in case
        {"Main.bas", "MAIN.BAS"},       // mixed case alone needs no alias
        {"Src", "SRC"},
        {"a.b.c", "AB~1.C"},
        {"link.c", "LINK.C"},
        {"longfile2.c", "LONGFI~1.C"}, // numbered in byte order of the host names
        {"longfilename.c", "LONGFI~2.C"},
        {"many.dots.in.name", "MANYDO~1.NAM"},
        {"my file.txt", "MYFILE~1.TXT"},
        {"ok.c", "OK.C"},
        {"readme.txt", "README~2.TXT"},
        {"trailing.", "TRAILI~1"},
        {"x+y=z[1].c", "X_Y_Z_~1.C"},
    };
    EXPECT_EQ(aliases(scratch.path()), expected);
    EXPECT_EQ(aliases(scratch.pathOf("Src")),
              (std::map<std::string, std::string>{{".", "."},
                                                  {"..", ".."},
                                                  {"Long Directory Name", "LONGDI~1"},
                                                  {"inner.c", "INNER.C"}}));
}

TEST_F(DosNamesTest, ListingsAreInByteOrderOfTheDosNamesWithDotEntriesFirst) {
    std::vector<std::string> names;
    for (const DosNames::Entry& entry : DosNames::list(scratch.path())) {
        names.push_back(entry.dosBase +
                        (entry.dosExtension.empty() ? "" : "." + entry.dosExtension));
    }
    const std::vector<std::string> expected = {
        ".",          "..",           "AB~1.C",       "LEAD~1.C",     "LINK.C",   "LONGFI~1.C",
        "LONGFI~2.C", "MAIN.BAS",     "MANYDO~1.NAM", "MYFILE~1.TXT", "NOEXT",    "OK.C",
        "README.TXT", "README~1.TXT", "README~2.TXT", "SRC",          "TRAILI~1", "X_Y_Z_~1.C"};
    EXPECT_EQ(names, expected);
    const auto root = DosNames::list("/");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root.front().dosBase, ".");
}

TEST_F(DosNamesTest, AliasesStayTheSameAcrossListingsAndUnrelatedChanges) {
    const auto first = aliases(scratch.path());
    DosNames::forgetCache();
    EXPECT_EQ(aliases(scratch.path()), first);
    // New names that sort after the others, or share no base with them, move nobody.
    scratch.write("zz top.txt", "");
    scratch.write("longfilezz.c", "");
    fs::remove(scratch.pathOf("a.b.c"));
    auto after = aliases(scratch.path());
    EXPECT_EQ(after["zz top.txt"], "ZZTOP~1.TXT");
    EXPECT_EQ(after["longfilezz.c"], "LONGFI~3.C");
    after.erase("zz top.txt");
    after.erase("longfilezz.c");
    auto expected = first;
    expected.erase("a.b.c");
    EXPECT_EQ(after, expected);
}

TEST_F(DosNamesTest, NamesResolveToTheHostPathTheySay) {
    struct Case {
        std::string dosName;
        std::string hostPath;
        bool exists;
    };
    const std::string absolute = scratch.path();
    std::string absoluteDos = "C:" + absolute;
    for (char& character : absoluteDos) {
        character = character == '/' ? '\\' : character;
    }
    const std::vector<Case> cases = {
        {"MAIN.BAS", "Main.bas", true},
        {"main.bas", "Main.bas", true},
        {"readme.txt", "readme.txt", true}, // an exact match wins
        {"README.txt", "README.TXT", true}, // otherwise the first in byte order
        {"README~1.TXT", "Readme.txt", true},
        {"LONGFI~1.C", "longfile2.c", true},
        {"longfi~2.c", "longfilename.c", true},
        {"MYFILE~1.TXT", "my file.txt", true},
        {"my file.txt", "my file.txt", true},
        {"AB~1.C", "a.b.c", true},
        {"LINK.C", "link.c", true},
        {".HIDDEN", ".hidden", true},
        {"SRC\\INNER.C", "Src/inner.c", true},
        {"src/inner.c", "Src/inner.c", true},
        {"C:SRC\\INNER.C", "Src/inner.c", true},
        {"SRC\\LONGDI~1\\DEEP.C", "Src/Long Directory Name/deep.c", true},
        {"SRC\\..\\MAIN.BAS", "Src/../Main.bas", true},
        {".\\MAIN.BAS", "Main.bas", true},
        {"SRC\\", "Src", true},
        {"C:", ".", true},
        {absoluteDos + "\\MAIN.BAS", absolute + "/Main.bas", true},
        {"C:\\", "/", true},
        {"NEW.TXT", "NEW.TXT", false}, // a new name keeps the spelling given
        {"Src\\New File.Txt", "Src/New File.Txt", false},
        {"LONGFILE.C", "LONGFILE.C", false},
        {"NOEXT.", "NOEXT", true}, // an empty extension after the dot
        {"TRAILI~1.", "trailing.", true},
        {"NEWNAME.", "NEWNAME", false},
    };
    for (const Case& c : cases) {
        const DosNames::Resolved resolved = DosNames::resolve(c.dosName);
        EXPECT_EQ(resolved.device, DosNames::Device::none) << c.dosName;
        EXPECT_EQ(resolved.hostPath, c.hostPath) << c.dosName;
        EXPECT_EQ(resolved.exists, c.exists) << c.dosName;
    }
}

TEST_F(DosNamesTest, DeviceNamesOpenDevicesWithOrWithoutColonAndExtension) {
    struct Case {
        std::string dosName;
        DosNames::Device device;
        int number;
        std::string hostPath;
    };
    using DosNames::Device;
    const std::vector<Case> cases = {
        {"NUL", Device::nul, 0, ""},
        {"nul:", Device::nul, 0, ""},
        {"Nul.Txt", Device::nul, 0, ""},
        {"SRC\\NUL", Device::nul, 0, ""},
        {"PRN", Device::printer, 1, ""},
        {"prn:", Device::printer, 1, ""},
        {"LPT1", Device::printer, 1, ""},
        {"lpt3:", Device::printer, 3, ""},
        {"COM1", Device::serial, 1, "/dev/ttyS0"},
        {"AUX", Device::serial, 1, "/dev/ttyS0"},
        {"com4:", Device::serial, 4, "/dev/ttyS3"},
        {"CON", Device::console, 0, ""},
        {"C:CON", Device::console, 0, ""},
        {"LPT4", Device::none, 0, "LPT4"},
        {"COM5", Device::none, 0, "COM5"},
        {"NULL", Device::none, 0, "NULL"},
    };
    for (const Case& c : cases) {
        const DosNames::Resolved resolved = DosNames::resolve(c.dosName);
        EXPECT_EQ(resolved.device, c.device) << c.dosName;
        EXPECT_EQ(resolved.deviceNumber, c.number) << c.dosName;
        EXPECT_EQ(resolved.hostPath, c.hostPath) << c.dosName;
    }
}

TEST_F(DosNamesTest, AMissingDirectoryOrAnotherDriveIsPathNotFound) {
    for (const std::string name : {"NOPE\\X.C", "C:\\NOPE\\*.C", "MAIN.BAS\\X", "D:X.C", "a:\\",
                                   "NOPE\\NUL", "MAIN.BAS\\NUL", "MAIN.BAS\\"}) {
        EXPECT_EQ(failureOf([&] { DosNames::resolve(name); }), "Path not found: " + name);
    }
}

TEST_F(DosNamesTest, DosPathsNameEveryDirectoryByItsDosName) {
    const std::string path = DosNames::dosPath(scratch.pathOf("Src/Long Directory Name"));
    EXPECT_EQ(path.substr(0, 3), "C:\\");
    EXPECT_EQ(path.substr(path.size() - 13), "\\SRC\\LONGDI~1");
    EXPECT_EQ(DosNames::dosPath("/"), "C:\\");
    const std::string relative = DosNames::dosPath("Src/.");
    EXPECT_EQ(relative.substr(relative.size() - 4), "\\SRC");
}

// Another program changes the directory between two look-ups: at once, often within the
// same tick of the file system's clock, so that the directory's change time may not move, or
// after a pause, so that the listing cached before the change is one the cache trusts.
// Names built from a listing too: the cache settles them without a look at the name, found
// or not, and must still see every change another program made.
TEST_F(DosNamesTest, TheCacheFollowsChangesMadeByAnyone) {
    using Kind = std::pair<bool, bool>; // built, settled
    for (const auto& [built, settled] :
         {Kind{false, false}, Kind{false, true}, Kind{true, false}, Kind{true, true}}) {
        for (int round = 0; round < (settled ? 5 : 200); ++round) {
            const std::string host = "Fresh" + std::to_string(round) + ".Txt";
            const std::string dos = "FRESH" + std::to_string(round) + ".TXT";
            const std::string where = std::string(built ? "built, " : "") +
                                      (settled ? "settled round " : "round ") +
                                      std::to_string(round);
            if (built) {
                DosNames::markBuilt(dos);
                DosNames::markBuilt("MOVED.TXT");
            }
            struct Step {
                std::function<void()> change;
                std::string dosName;
                std::string hostPath; // "" when the name must not exist
            };
            const std::vector<Step> steps = {
                {[] {}, dos, ""},
                {[&] { std::ofstream(scratch.pathOf(host)).put('x'); }, dos, host},
                // A name differing only in case arrives: it is the exact match now.
                {[&] { std::ofstream(scratch.pathOf(dos)).put('y'); }, dos, dos},
                {[&] { fs::remove(scratch.pathOf(dos)); }, dos, host},
                {[&] { fs::rename(scratch.pathOf(host), scratch.pathOf("moved.txt")); }, dos, ""},
                {[] {}, "MOVED.TXT", "moved.txt"},
                {[&] { fs::remove(scratch.pathOf("moved.txt")); }, "MOVED.TXT", ""},
            };
            for (const Step& step : steps) {
                if (settled) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    DosNames::resolve("NOEXT");
                }
                step.change();
                const DosNames::Resolved resolved = DosNames::resolve(step.dosName);
                EXPECT_EQ(resolved.exists, !step.hostPath.empty()) << where << " " << step.dosName;
                EXPECT_EQ(resolved.hostPath, step.hostPath.empty() ? step.dosName : step.hostPath)
                    << where;
            }
        }
    }
    DosNames::forgetBuilt();
}

TEST_F(DosNamesTest, ACachedListingOfAnotherDirectoryIsNeverUsed) {
    EXPECT_EQ(DosNames::resolve("MAIN.BAS").hostPath, "Main.bas");
    TempDirectory other;
    other.write("MAIN.BAS", "");
    EXPECT_EQ(DosNames::resolve("main.bas").hostPath, "MAIN.BAS");
    EXPECT_FALSE(DosNames::resolve("NOEXT").exists);
}

// The system's own creations, copies and removals keep the cached listing current name by
// name: what it then says of every name is what a listing read afresh says, aliases too.
TEST_F(DosNamesTest, OwnChangesLeaveTheListingAsAFreshOneWouldBe) {
    aliases(scratch.path());
    EXPECT_FALSE(DosNames::resolve("MAIN.OLD").exists);
    Files::openOutput(Files::rewriteFile, "MAIN.OLD");
    Files::close(Files::rewriteFile);
    EXPECT_EQ(DosNames::resolve("MAIN.OLD").hostPath, "MAIN.OLD");
    EXPECT_TRUE(DosNames::resolve("main.old").exists);
    EXPECT_FALSE(DosNames::resolve("MAIN.BAK").exists);
    EXPECT_TRUE(FileCopy::copy("MAIN.BAS", "MAIN.BAK").ok());
    EXPECT_TRUE(FileCopy::copy("MAIN.OLD", "MAIN.BAS").ok());
    EXPECT_EQ(DosNames::resolve("MAIN.BAK").hostPath, "MAIN.BAK");
    EXPECT_EQ(DosNames::resolve("MAIN.BAS").hostPath, "Main.bas");
    // A long name that sorts between two others moves their aliases.
    Files::openOutput(Files::rewriteFile, "longfile3.c");
    Files::close(Files::rewriteFile);
    EXPECT_EQ(DosNames::resolve("LONGFI~3.C").hostPath, "longfilename.c");
    Files::remove("README.TXT");
    EXPECT_FALSE(DosNames::resolve("README~2.TXT").exists);
    EXPECT_EQ(DosNames::resolve("README.TXT").hostPath, "Readme.txt");
    EXPECT_TRUE(hiddenNamesOf(scratch.path()).empty());

    const auto kept = aliases(scratch.path());
    DosNames::forgetCache();
    EXPECT_EQ(kept, aliases(scratch.path()));
    EXPECT_EQ(kept.at("longfile3.c"), "LONGFI~2.C");
    EXPECT_EQ(kept.at("readme.txt"), "README~1.TXT");
}

// The directory as the host says it is now.
DirectoryCache::DirectoryState directoryState(const std::string& directory) {
    struct stat status {};
    EXPECT_EQ(::stat(directory.c_str(), &status), 0) << directory;
    return {static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino),
            {status.st_ctim.tv_sec, status.st_ctim.tv_nsec},
            {status.st_mtim.tv_sec, status.st_mtim.tv_nsec}};
}

// A rename within the directory, told by one guard with both names, and a name made from a
// template, told once it is known: the cached listing still holds the directory after each
// (it is not read again), says what a fresh one says, and errno is what the change left.
TEST_F(DosNamesTest, OwnChangeGuardTellsBothNamesOfARename) {
    aliases(scratch.path());
    ASSERT_TRUE(DirectoryCache::holdsDirectory(directoryState(scratch.path())));
    {
        const DosNames::OwnChange change(scratch.pathOf("Main.bas"), scratch.pathOf("moved.bas"));
        fs::rename(scratch.pathOf("Main.bas"), scratch.pathOf("moved.bas"));
        errno = EXDEV;
    }
    EXPECT_EQ(errno, EXDEV);
    EXPECT_TRUE(DirectoryCache::holdsDirectory(directoryState(scratch.path())));
    {
        DosNames::OwnChange change(scratch.pathOf("made.XXXXXX"));
        scratch.write("made.a1b2c3", ""); // the name a template gave
        change.madeAs(scratch.pathOf("made.a1b2c3"));
    }
    EXPECT_TRUE(DirectoryCache::holdsDirectory(directoryState(scratch.path())));
    EXPECT_FALSE(DosNames::resolve("MAIN.BAS").exists);
    EXPECT_EQ(DosNames::resolve("MOVED.BAS").hostPath, "moved.bas");
    const auto kept = aliases(scratch.path());
    EXPECT_EQ(kept.count("made.a1b2c3"), 1u);
    DosNames::forgetCache();
    EXPECT_EQ(kept, aliases(scratch.path()));
}

// Another program changes the directory right after one of the system's own changes: the
// cache sees it at once. (A change of a name in another case relies on the file system
// stamping a change apart from one whose time was just read, as Linux does since 6.13.)
TEST_F(DosNamesTest, AnotherProgramsChangeRightAfterAnOwnOneIsSeen) {
    struct Step {
        const char* what;
        std::function<void()> other; // what the other program does right after ours
        std::string dosName;
        std::string hostPath; // "" when the name must not exist
    };
    const std::vector<Step> steps = {
        {"removes what we made", [&] { fs::remove(scratch.pathOf("MAIN.OLD")); }, "MAIN.OLD", ""},
        {"makes the name we look for", [&] { scratch.write("MAIN.BAK", "theirs"); }, "MAIN.BAK",
         "MAIN.BAK"},
        {"renames what we made",
         [&] { fs::rename(scratch.pathOf("MAIN.OLD"), scratch.pathOf("moved.old")); }, "MOVED.OLD",
         "moved.old"},
        {"makes it in another case", [&] { scratch.write("Other.Bak", "theirs"); }, "OTHER.BAK",
         "Other.Bak"},
        {"makes a long name", [&] { scratch.write("main file.old", "theirs"); }, "MAINFI~1.OLD",
         "main file.old"},
    };
    for (int round = 0; round < 50; ++round) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + ", round " + std::to_string(round));
            DosNames::resolve(step.dosName);
            Files::openOutput(Files::rewriteFile, "MAIN.OLD");
            Files::close(Files::rewriteFile);
            step.other();
            const DosNames::Resolved resolved = DosNames::resolve(step.dosName);
            EXPECT_EQ(resolved.exists, !step.hostPath.empty());
            EXPECT_EQ(resolved.hostPath, step.hostPath.empty() ? step.dosName : step.hostPath);
            for (const char* name :
                 {"MAIN.OLD", "MAIN.BAK", "moved.old", "Other.Bak", "main file.old"}) {
                fs::remove(scratch.pathOf(name));
            }
        }
    }
}

} // namespace
