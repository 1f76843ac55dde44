// What the system knows of the directories it has listed: each directory's host names, found
// in constant time by name, without regard to case, or by 8.3 alias, and the rule that says
// when such a listing still holds the directory. The host side (DosNames) reads directories
// and their times and hands them in as values; nothing here looks at a file system.
//
// A listing holds a directory while the directory's device, inode, change time and
// modification time are those it was read (or last updated) at. A change time is not
// trusted on its own when the listing was read so soon after it that a later change could
// leave the same time behind; the change time the system's own last change left is.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace DirectoryCache {

// A host time, as the file system stamps it.
struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Time&) const = default;
};

// What the host says of a directory at one moment.
struct DirectoryState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Time changed;  // the change time (ctime)
    Time modified; // the modification time (mtime)
};

// One host name of a directory and the 8.3 name it is listed under (none for a hidden name,
// and for every name while the directory's 8.3 names are not given). A record whose host name
// is empty is free for the next name.
struct Name {
    std::string hostName;
    std::array<char, 11> dosName{}; // the base, then the extension
    std::uint8_t dosBaseLength = 0;
    std::uint8_t dosExtensionLength = 0;
};

// The 8.3 base and extension of a name ("" while not given, and for a hidden name).
std::string_view dosBaseOf(const Name& name);
std::string_view dosExtensionOf(const Name& name);

// The names of a listing found by a key made from them: an open-addressed table of their
// indices, so that a directory of many names costs a few bytes per name and table.
struct NameTable {
    std::vector<std::uint32_t> slots;
    std::size_t used = 0;    // slots that hold an index
    std::size_t removed = 0; // slots whose index was taken out
};

// What is known of one host directory.
struct Listing {
    DirectoryState state; // the directory when it was last known to hold exactly these names
    bool loaded = false;  // the names were read (a slot may only know an own change yet)
    // False when the directory changed so shortly before it was read that a later change
    // could leave the same change time behind: such a listing is never trusted on its own.
    bool verified = false;
    // The change time the system's own last change of the directory left behind: a listing
    // read at that change time misses nothing the system did not do itself.
    bool ownChangeKnown = false;
    Time ownChange;
    std::uint64_t lastUse = 0;
    std::deque<Name> names; // never moved, so that a name's address holds while it is there
    std::vector<std::uint32_t> freeNames;
    NameTable byHostName;   // by the host name itself
    NameTable byFoldedName; // by the host name in upper case; several names may share one
    // The 8.3 names depend on every other name of the directory; they are given again only
    // when they are needed after a change.
    bool dosNamesGiven = false;
    NameTable byAlias; // by the joined 8.3 name
};

// How many names the listing holds, hidden ones included.
std::size_t nameCount(const Listing& listing);

// Hands every name of the listing to visit, in no particular order.
void forEachName(const Listing& listing, const std::function<void(const Name&)>& visit);

// The listing's record of exactly that host name, or nullptr.
const Name* nameOf(const Listing& listing, std::string_view hostName);

// How many directories are kept; the one used least recently makes room.
constexpr std::size_t cachedListings = 16;

// True when a directory whose change time is changed, read from the moment readStart on,
// can be trusted to have had no change since that leaves the same change time behind.
// The own change time, when known, is one the system itself left.
bool isTrusted(const Time& changed, const Time& readStart, const Time* ownChange);

// True when the listing holds the directory in the given state, by its times.
bool isCurrent(const Listing& listing, const DirectoryState& state);

// The cached listing of the directory with the state's device and inode, or nullptr.
Listing* slotOf(const DirectoryState& state);

// A slot for that directory: its own, a free one or the one used least recently (emptied).
// Listings are handed out by address; the cache never moves them.
Listing& newSlot(const DirectoryState& state);

// Starts the listing afresh for the directory in state, read from readStart on: no names
// yet, the own change time kept when it is that directory's.
void startListing(Listing& listing, const DirectoryState& state, const Time& readStart);

// Marks the listing as just used (the least recently used one makes room for another).
void touch(Listing& listing);

// Adds a host name to the listing, or takes one out (nothing when it is there, or not).
void addName(Listing& listing, const std::string& hostName);
void removeName(Listing& listing, const std::string& hostName);

// The listing with the 8.3 names of its names given.
Listing& withDosNames(Listing& listing);

enum class Match { none, exact, other };

// Looks component up in listing: the exact host name, then without regard to case, then as
// an 8.3 alias (which always holds a "~", so that other names never need the aliases).
Match lookUp(Listing& listing, std::string_view component, std::string& hostName);

// True when the cached listing of the directory holds it in the given state: the system's
// own change about to be made may then be applied to it name by name.
bool holdsDirectory(const DirectoryState& state);

// One name the system's own change touched, and whether it is there now.
struct ChangedName {
    std::string hostName;
    bool present = false;
};

// Records the system's own change of the directory, now in state: with listingCurrent (the
// listing held the directory just before) the changed names are applied and the listing
// stands for the directory's new times; a listing that someone else's change made stale is
// to be read again. The change time left behind is remembered as the system's own.
void afterOwnChange(const DirectoryState& state, bool listingCurrent,
                    const std::vector<ChangedName>& names);

// Forgets every listing.
void forget();

} // namespace DirectoryCache
