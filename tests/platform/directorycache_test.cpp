#include "platform/DirectoryCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DirectoryCache::DirectoryState;
using DirectoryCache::Listing;
using DirectoryCache::Time;

// A moment given in milliseconds, with nanoseconds to spare for a fine-grained stamp.
Time at(std::int64_t milliseconds, std::int64_t extraNanoseconds = 0) {
    return {milliseconds / 1000, (milliseconds % 1000) * 1'000'000 + extraNanoseconds};
}

// A directory as the host would report it: changed and modified at the same moment.
DirectoryState directory(std::uint64_t inode, const Time& changed) {
    return {1, inode, changed, changed};
}

// Reads a listing of the named directory into the cache, as the host side does.
Listing& readInto(const DirectoryState& state, const Time& readStart,
                  const std::vector<std::string>& names) {
    Listing& listing = DirectoryCache::newSlot(state);
    DirectoryCache::startListing(listing, state, readStart);
    for (const std::string& name : names) {
        DirectoryCache::addName(listing, name);
    }
    DirectoryCache::touch(listing);
    return listing;
}

class DirectoryCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { DirectoryCache::forget(); }
    void TearDown() override { DirectoryCache::forget(); }
};

// A change time is trusted once a later change could no longer leave the same time behind:
// 20 ms for a stamp with nanoseconds, 2 s for one in whole seconds.
TEST_F(DirectoryCacheTest, AListingIsTrustedOnlyWellAfterTheDirectoryChanged) {
    struct Case {
        const char* what;
        Time changed;
        Time readStart;
        bool ownChangeKnown;
        bool trusted;
    };
    const Case cases[] = {
        {"fine, read at once", at(10'000, 5), at(10'000, 5), false, false},
        {"fine, read 19 ms after", at(10'000, 5), at(10'019, 5), false, false},
        {"fine, read exactly 20 ms after", at(10'000, 5), at(10'020, 5), false, false},
        {"fine, read 21 ms after", at(10'000, 5), at(10'021, 5), false, true},
        {"coarse, read 1 s after", at(10'000), at(11'000), false, false},
        {"coarse, read 2.5 s after", at(10'000), at(12'500), false, true},
        {"own change, read at once", at(10'000, 5), at(10'000, 5), true, true},
        {"coarse own change, read at once", at(10'000), at(10'000), true, true},
        {"a clock behind the stamp", at(10'000, 5), at(9'000), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryCache::isTrusted(c.changed, c.readStart,
                                            c.ownChangeKnown ? &c.changed : nullptr),
                  c.trusted)
            << c.what;
    }
    const Time other = at(9'999, 5);
    EXPECT_FALSE(DirectoryCache::isTrusted(at(10'000, 5), at(10'000, 5), &other))
        << "another own change time";
}

TEST_F(DirectoryCacheTest, AListingHoldsTheDirectoryWhileItsTimesStay) {
    const DirectoryState read = directory(7, at(5'000, 1));
    const Listing& listing = readInto(read, at(6'000), {"MAIN.BAS"});
    struct Case {
        const char* what;
        DirectoryState now;
        bool current;
    };
    DirectoryState changed = read;
    changed.changed = at(5'000, 2);
    DirectoryState modified = read;
    modified.modified = at(5'000, 2);
    DirectoryState otherDevice = read;
    otherDevice.device = 2;
    const Case cases[] = {
        {"the same times", read, true},
        {"a change time a nanosecond later", changed, false},
        {"a modification time a nanosecond later", modified, false},
        {"another directory", directory(8, read.changed), false},
        {"another device", otherDevice, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryCache::isCurrent(listing, c.now), c.current) << c.what;
        EXPECT_EQ(DirectoryCache::holdsDirectory(c.now), c.current) << c.what;
    }
    EXPECT_TRUE(listing.verified);
}

// The system creates a file beside one it read: the listing takes the name and stands for the
// directory's new times, so nothing needs to read the directory again; another program's
// change right after it leaves other times behind, and the listing no longer holds.
TEST_F(DirectoryCacheTest, OwnChangesKeepTheListingAndAnyOtherChangeEndsIt) {
    DirectoryState state = directory(7, at(5'000, 1));
    readInto(state, at(5'000, 1), {"MAIN.BAS", "README.TXT"});
    for (int file = 0; file < 3; ++file) {
        ASSERT_TRUE(DirectoryCache::holdsDirectory(state)) << file;
        state.changed = state.modified = at(5'000, 100 + file); // within the same tick as the read
        DirectoryCache::afterOwnChange(state, true, {{"MAIN.OLD", file % 2 == 0}});
        Listing* listing = DirectoryCache::slotOf(state);
        ASSERT_NE(listing, nullptr);
        EXPECT_TRUE(DirectoryCache::isCurrent(*listing, state)) << file;
        std::string hostName;
        EXPECT_EQ(DirectoryCache::lookUp(*listing, "main.old", hostName),
                  file % 2 == 0 ? DirectoryCache::Match::other : DirectoryCache::Match::none);
    }
    // Read again at its own change time, the listing is trusted though the change was just now.
    Listing& reread = readInto(state, at(5'000, 200), {"MAIN.BAS", "README.TXT", "MAIN.OLD"});
    EXPECT_TRUE(reread.verified);

    // Another program changes the directory just after: its stamp differs from ours.
    DirectoryState theirs = state;
    theirs.changed = theirs.modified = at(5'000, 300);
    EXPECT_FALSE(DirectoryCache::holdsDirectory(theirs));
    // Our next change then finds a listing that did not hold the directory: it is read afresh.
    theirs.changed = theirs.modified = at(5'000, 400);
    DirectoryCache::afterOwnChange(theirs, false, {{"MAIN.BAK", true}});
    EXPECT_FALSE(DirectoryCache::slotOf(theirs)->loaded);
    EXPECT_FALSE(DirectoryCache::holdsDirectory(theirs));
}

TEST_F(DirectoryCacheTest, NamesAreFoundExactlyWithoutRegardToCaseOrByAlias) {
    Listing& listing =
        readInto(directory(7, at(1'000, 1)), at(9'000),
                 {"Readme.txt", "README.TXT", "readme.txt", "longfilename.c", ".hidden"});
    struct Case {
        const char* component;
        DirectoryCache::Match match;
        const char* hostName;
    };
    const Case cases[] = {
        {"readme.txt", DirectoryCache::Match::exact, "readme.txt"},
        {"ReadMe.TXT", DirectoryCache::Match::other, "README.TXT"}, // the first in byte order
        {"README~1.TXT", DirectoryCache::Match::other, "Readme.txt"},
        {"readme~2.txt", DirectoryCache::Match::other, "readme.txt"},
        {"LONGFI~1.C", DirectoryCache::Match::other, "longfilename.c"},
        {"LONGFI~2.C", DirectoryCache::Match::none, ""},
        {".HIDDEN", DirectoryCache::Match::other, ".hidden"},
        {"MISSING.C", DirectoryCache::Match::none, ""},
    };
    for (const Case& c : cases) {
        std::string hostName;
        EXPECT_EQ(DirectoryCache::lookUp(listing, c.component, hostName), c.match) << c.component;
        EXPECT_EQ(hostName, c.hostName) << c.component;
    }
    // Taking out the first of a name's spellings makes the next one the first.
    DirectoryCache::removeName(listing, "README.TXT");
    std::string hostName;
    EXPECT_EQ(DirectoryCache::lookUp(listing, "README.TXT", hostName),
              DirectoryCache::Match::other);
    EXPECT_EQ(hostName, "Readme.txt");
    EXPECT_EQ(DirectoryCache::lookUp(listing, "README~1.TXT", hostName),
              DirectoryCache::Match::other);
    EXPECT_EQ(hostName, "readme.txt");
}

// A directory of many names, most taken out again and others put in their place: every name
// there is found by each of its keys, and none that went is found by any.
TEST_F(DirectoryCacheTest, ManyNamesComeAndGoAndEveryKeyFindsOnlyWhatIsThere) {
    std::vector<std::string> names;
    for (int index = 0; index < 3000; ++index) {
        names.push_back("Record" + std::to_string(index) + ".text");
    }
    Listing& listing = readInto(directory(7, at(1'000, 1)), at(9'000), names);
    for (int index = 0; index < 3000; index += 3) {
        DirectoryCache::removeName(listing, names[index]);
    }
    for (int index = 0; index < 1000; ++index) {
        DirectoryCache::addName(listing, "new" + std::to_string(index) + ".c");
    }
    DirectoryCache::addName(listing, names[1]); // there already: nothing changes
    EXPECT_EQ(DirectoryCache::nameCount(listing), 3000u);
    std::size_t visited = 0;
    DirectoryCache::forEachName(listing, [&](const DirectoryCache::Name&) { ++visited; });
    EXPECT_EQ(visited, 3000u);
    for (int index = 0; index < 3000; ++index) {
        std::string hostName;
        const bool present = index % 3 != 0;
        EXPECT_EQ(DirectoryCache::lookUp(listing, names[index], hostName),
                  present ? DirectoryCache::Match::exact : DirectoryCache::Match::none)
            << names[index];
        hostName.clear();
        std::string upper = "RECORD" + std::to_string(index) + ".TEXT";
        EXPECT_EQ(DirectoryCache::lookUp(listing, upper, hostName),
                  present ? DirectoryCache::Match::other : DirectoryCache::Match::none)
            << upper;
        EXPECT_EQ(hostName, present ? names[index] : "") << upper;
        EXPECT_EQ(DirectoryCache::nameOf(listing, names[index]) != nullptr, present)
            << names[index];
    }
    // The aliases are given to the names there now, each found under its own.
    std::size_t aliased = 0;
    DirectoryCache::forEachName(
        DirectoryCache::withDosNames(listing), [&](const DirectoryCache::Name& name) {
            const std::string base(DirectoryCache::dosBaseOf(name));
            const std::string extension(DirectoryCache::dosExtensionOf(name));
            ASSERT_FALSE(base.empty()) << name.hostName;
            if (base.find('~') == std::string::npos) {
                return;
            }
            ++aliased;
            std::string hostName;
            EXPECT_EQ(DirectoryCache::lookUp(listing, base + "." + extension, hostName),
                      DirectoryCache::Match::other)
                << base;
            EXPECT_EQ(hostName, name.hostName) << base;
        });
    EXPECT_EQ(aliased, 2000u); // the long RecordN.text, not the 8.3 newN.c
}

TEST_F(DirectoryCacheTest, TheListingUsedLeastRecentlyMakesRoom) {
    std::vector<Listing*> slots;
    for (std::uint64_t inode = 1; inode <= DirectoryCache::cachedListings; ++inode) {
        slots.push_back(&readInto(directory(inode, at(1'000, 1)), at(9'000), {"FILE.TXT"}));
    }
    DirectoryCache::touch(*slots[0]); // directory 1 is now the most recent; 2 the least
    Listing& newcomer = readInto(directory(100, at(1'000, 1)), at(9'000), {"NEW.TXT"});
    EXPECT_EQ(&newcomer, slots[1]);
    EXPECT_EQ(DirectoryCache::slotOf(directory(2, at(1'000, 1))), nullptr);
    EXPECT_EQ(DirectoryCache::slotOf(directory(1, at(1'000, 1))), slots[0]);
    EXPECT_TRUE(DirectoryCache::holdsDirectory(directory(3, at(1'000, 1))));
}

} // namespace
