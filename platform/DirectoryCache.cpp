/*
 * Keeps the names of recently used directories in memory and answers name look-ups from them
 * through hash tables of record indices. A caller finds or makes a slot, starts the listing with
 * the directory's state, adds the names it read and marks the slot as used; look-ups then go from
 * the exact name to the folded one to the 8.3 alias. The 8.3 names are worked out at the first
 * need after a change. After the system's own change, the listing is either updated name by name
 * or marked for reading again. All slots share one vector and one use counter, and the least
 * recently used slot gives way when the vector is full.
 */
#include "platform/DirectoryCache.h"

#include "platform/DosText.h"
#include "platform/ShortNames.h"

#include <algorithm>

namespace DirectoryCache {
namespace {

std::vector<Listing> cache;
// Grows by one at each touch, so a greater lastUse means a later use; a slot not touched since it
// was emptied has 0 and goes first.
std::uint64_t useCounter = 0;

// A directory's change time and a moment less than this apart cannot be told apart reliably.
// Fine-grained file systems stamp with the kernel's coarse clock (a tick behind at most);
// a change time without nanoseconds suggests one that counts whole seconds or two.
constexpr long long fineMargin = 20'000'000;      // nanoseconds
constexpr long long coarseMargin = 2'000'000'000; // nanoseconds

// A host time in nanoseconds.
long long nanosecondsOf(const Time& time) {
    // With a 64-bit long long this reaches about 292 years either side of zero.
    return static_cast<long long>(time.seconds) * 1'000'000'000LL + time.nanoseconds;
}

// True when the two states are of one directory.
bool sameDirectory(const DirectoryState& a, const DirectoryState& b) {
    // The times are left out on purpose: a directory that changed must still find its old slot.
    return a.device == b.device && a.inode == b.inode;
}

// The two highest values are markers, so a record index must stay below them. emptySlot also
// serves as the "not found" answer of indexOf.
constexpr std::uint32_t emptySlot = 0xFFFFFFFF;
constexpr std::uint32_t removedSlot = 0xFFFFFFFE;

// FNV-1a over the bytes, upper-cased when folded.
template <bool folded> std::uint64_t hashOf(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char character : text) {
        // The cast to unsigned char keeps a byte above 127 from being sign-extended into the upper
        // bits of the hash.
        hash ^= static_cast<unsigned char>(folded ? DosText::upper(character) : character);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// True when the texts are one without regard to case.
bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (DosText::upper(a[index]) != DosText::upper(b[index])) {
            return false;
        }
    }
    return true;
}

// The hash of a name's joined 8.3 name ("BASE.EXT", or "BASE").
std::uint64_t aliasHashOf(const Name& name) {
    // Carries the running hash on over the dot and the extension, which gives the same value as
    // hashOf<false> over the joined text without building it. The two must stay in step, because
    // lookUp hashes the typed alias as one text.
    std::uint64_t hash = hashOf<false>(dosBaseOf(name));
    if (name.dosExtensionLength != 0) {
        hash ^= static_cast<unsigned char>('.');
        hash *= 1099511628211ULL;
        for (const char character : dosExtensionOf(name)) {
            hash ^= static_cast<unsigned char>(character);
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

// True when the name's joined 8.3 name is text.
bool aliasIs(const Name& name, std::string_view text) {
    const std::string_view base = dosBaseOf(name);
    const std::string_view extension = dosExtensionOf(name);
    if (extension.empty()) {
        return text == base;
    }
    // The length is compared first, so that the index of the dot is within text: a base of 8 and
    // an extension of 3 need exactly 12 characters.
    return text.size() == base.size() + 1 + extension.size() &&
           text.substr(0, base.size()) == base && text[base.size()] == '.' &&
           text.substr(base.size() + 1) == extension;
}

// Hands each index in the table whose hash is hash to visit until visit returns true.
template <typename Visit> void probe(const NameTable& table, std::uint64_t hash, Visit visit) {
    if (table.slots.empty()) {
        return;
    }
    // The number of slots is a power of two, so the mask does the work of a remainder: with 16
    // slots, hash 0x2F starts at slot 15 and the next step wraps to slot 0.
    const std::size_t mask = table.slots.size() - 1;
    // The walk ends because insert keeps at least half of the slots empty. Indices with another
    // hash can lie on the same run, so visit has to compare the name itself.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = table.slots[slot];
        if (index == emptySlot) {
            return;
        }
        if (index != removedSlot && visit(index)) {
            return;
        }
    }
}

// Puts index into the table, made larger (or rid of removed slots) when it fills up;
// hashOfIndex gives the hash of any index there.
template <typename HashOfIndex>
void insert(NameTable& table, std::uint64_t hash, std::uint32_t index, HashOfIndex hashOfIndex) {
    // Removed slots count as filled, since they lengthen a walk as much as used ones. With 16
    // slots, 8 used and none removed, the ninth index gives 18 > 16 and the table grows to 32;
    // with 3 used and 5 removed it is rebuilt at 16, rid of the removed ones.
    if ((table.used + table.removed + 1) * 2 > table.slots.size()) {
        std::size_t size = 16;
        while ((table.used + 1) * 2 > size) {
            size *= 2;
        }
        std::vector<std::uint32_t> old(size, emptySlot);
        old.swap(table.slots);
        table.used = 0;
        table.removed = 0;
        for (const std::uint32_t kept : old) {
            if (kept != emptySlot && kept != removedSlot) {
                // Hashes are not stored, so each is made again from its record; a record must
                // therefore keep its name for as long as a table holds its index. The new size has
                // room for all kept indices, so this inner call does not rebuild again.
                insert(table, hashOfIndex(kept), kept, hashOfIndex);
            }
        }
    }
    const std::size_t mask = table.slots.size() - 1;
    std::size_t slot = hash & mask;
    // Takes the first slot without an index and looks for no duplicate; the callers see to it that
    // the index is not there yet.
    while (table.slots[slot] != emptySlot && table.slots[slot] != removedSlot) {
        slot = (slot + 1) & mask;
    }
    if (table.slots[slot] == removedSlot) {
        --table.removed;
    }
    table.slots[slot] = index;
    ++table.used;
}

// Takes index out of the table.
void erase(NameTable& table, std::uint64_t hash, std::uint32_t index) {
    if (table.slots.empty()) {
        return;
    }
    const std::size_t mask = table.slots.size() - 1;
    for (std::size_t slot = hash & mask; table.slots[slot] != emptySlot; slot = (slot + 1) & mask) {
        if (table.slots[slot] == index) {
            // An emptied slot here would end the walk early for indices that were placed further
            // along the same run.
            table.slots[slot] = removedSlot;
            --table.used;
            ++table.removed;
            return;
        }
    }
}

// The index of exactly that host name in the listing, or emptySlot.
std::uint32_t indexOf(const Listing& listing, std::string_view hostName) {
    std::uint32_t found = emptySlot;
    probe(listing.byHostName, hashOf<false>(hostName), [&](std::uint32_t index) {
        if (listing.names[index].hostName == hostName) {
            found = index;
            return true;
        }
        return false;
    });
    return found;
}

// Gives every listed name its 8.3 name.
void giveDosNames(Listing& listing) {
    std::vector<std::uint32_t> shown;
    shown.reserve(nameCount(listing));
    for (std::uint32_t index = 0; index < listing.names.size(); ++index) {
        // The lengths are cleared for every record, so that hidden names and free records end up
        // with no 8.3 name.
        Name& name = listing.names[index];
        name.dosBaseLength = 0;
        name.dosExtensionLength = 0;
        if (!name.hostName.empty() && !ShortNames::isHidden(name.hostName)) {
            shown.push_back(index);
        }
    }
    // Records lie in the order they were read or reused. Sorting makes the input of shortNamesOf
    // depend on the names alone, not on that history.
    std::sort(shown.begin(), shown.end(), [&](std::uint32_t a, std::uint32_t b) {
        return listing.names[a].hostName < listing.names[b].hostName;
    });
    std::vector<std::string_view> hostNames;
    hostNames.reserve(shown.size());
    for (const std::uint32_t index : shown) {
        hostNames.push_back(listing.names[index].hostName);
    }
    // The views point into the records' strings, which stay unchanged during the call. The results
    // are matched to shown by position.
    std::vector<ShortNames::ShortName> shortNames = ShortNames::shortNamesOf(hostNames);
    hostNames = {};
    listing.byAlias = NameTable{};
    const auto hashOfIndex = [&](std::uint32_t index) { return aliasHashOf(listing.names[index]); };
    for (std::size_t at = 0; at < shown.size(); ++at) {
        Name& name = listing.names[shown[at]];
        const std::string& base = shortNames[at].base;
        const std::string& extension = shortNames[at].extension;
        // An 8.3 name is at most eight and three characters.
        const std::size_t baseLength = std::min<std::size_t>(base.size(), 8);
        const std::size_t extensionLength = std::min<std::size_t>(extension.size(), 3);
        std::copy_n(base.begin(), baseLength, name.dosName.begin());
        // The extension follows the base directly, without a dot: MAIN and C are stored as "MAINC"
        // with lengths 4 and 1, and 8 plus 3 fill the array exactly.
        std::copy_n(extension.begin(), extensionLength, name.dosName.begin() + baseLength);
        name.dosBaseLength = static_cast<std::uint8_t>(baseLength);
        name.dosExtensionLength = static_cast<std::uint8_t>(extensionLength);
        // Comes after the lengths are set, because aliasHashOf reads them.
        insert(listing.byAlias, aliasHashOf(name), shown[at], hashOfIndex);
    }
    listing.dosNamesGiven = true;
}

// The 8.3 names are to be given again: a name came or went.
void forgetDosNames(Listing& listing) {
    listing.dosNamesGiven = false;
    listing.byAlias = NameTable{};
}

} // namespace

std::string_view dosBaseOf(const Name& name) {
    return {name.dosName.data(), name.dosBaseLength};
}

std::string_view dosExtensionOf(const Name& name) {
    return {name.dosName.data() + name.dosBaseLength, name.dosExtensionLength};
}

std::size_t nameCount(const Listing& listing) {
    // Records of removed names stay in the deque until reused, so they are subtracted.
    return listing.names.size() - listing.freeNames.size();
}

void forEachName(const Listing& listing, const std::function<void(const Name&)>& visit) {
    for (const Name& name : listing.names) {
        if (!name.hostName.empty()) {
            visit(name);
        }
    }
}

const Name* nameOf(const Listing& listing, std::string_view hostName) {
    const std::uint32_t index = indexOf(listing, hostName);
    return index == emptySlot ? nullptr : &listing.names[index];
}

bool isTrusted(const Time& changed, const Time& readStart, const Time* ownChange) {
    // With a change at exactly 100 s, a read starting at 101.5 s fails, as 102 is not below 101.5;
    // with a change at 100 s and 5 ns the small margin applies and the same read passes. A change
    // time equal to the system's own passes whatever the margin.
    const long long margin = changed.nanoseconds == 0 ? coarseMargin : fineMargin;
    return nanosecondsOf(changed) + margin < nanosecondsOf(readStart) ||
           (ownChange != nullptr && *ownChange == changed);
}

bool isCurrent(const Listing& listing, const DirectoryState& state) {
    // Times are compared for equality, not order, so a time set backwards counts as a change too.
    return listing.loaded && sameDirectory(listing.state, state) &&
           listing.state.changed == state.changed && listing.state.modified == state.modified;
}

Listing* slotOf(const DirectoryState& state) {
    for (Listing& listing : cache) {
        if (sameDirectory(listing.state, state)) {
            return &listing;
        }
    }
    return nullptr;
}

Listing& newSlot(const DirectoryState& state) {
    // The directory's own slot comes back with its contents; only a slot taken from another
    // directory is emptied.
    if (Listing* slot = slotOf(state)) {
        return *slot;
    }
    if (cache.size() < cachedListings) {
        // Reserving the full number before the first slot is made means that emplace_back never
        // reallocates, which keeps the addresses handed out valid.
        cache.reserve(cachedListings);
        cache.emplace_back();
        return cache.back();
    }
    Listing& slot =
        *std::min_element(cache.begin(), cache.end(),
                          [](const Listing& a, const Listing& b) { return a.lastUse < b.lastUse; });
    // The slot does not carry the new directory's identity yet; slotOf finds it only after
    // startListing or afterOwnChange has written the state.
    slot = Listing{};
    return slot;
}

void startListing(Listing& listing, const DirectoryState& state, const Time& readStart) {
    // Taken before the reset below, which wipes both the old identity and the own change time.
    const bool ownChangeKnown = listing.ownChangeKnown && sameDirectory(listing.state, state);
    const Time ownChange = listing.ownChange;
    listing = Listing{};
    listing.state = state;
    // Set before any name is added, so a caller whose reading fails midway must reset the listing,
    // or it would pass for complete. The reset also put lastUse back to 0, so touch has to follow.
    listing.loaded = true;
    listing.ownChangeKnown = ownChangeKnown;
    listing.ownChange = ownChange;
    listing.verified = isTrusted(state.changed, readStart, ownChangeKnown ? &ownChange : nullptr);
}

void touch(Listing& listing) {
    listing.lastUse = ++useCounter;
}

void addName(Listing& listing, const std::string& hostName) {
    // An empty name would mark the record as free, and a second record of one name would leave an
    // index behind when the name is removed.
    if (hostName.empty() || indexOf(listing, hostName) != emptySlot) {
        return;
    }
    std::uint32_t index = 0;
    if (!listing.freeNames.empty()) {
        index = listing.freeNames.back();
        listing.freeNames.pop_back();
        // The name is in its record before the index enters a table, since a later rebuild hashes
        // it from there.
        listing.names[index] = Name{hostName, {}, 0, 0};
    } else {
        index = static_cast<std::uint32_t>(listing.names.size());
        listing.names.push_back(Name{hostName, {}, 0, 0});
    }
    insert(listing.byHostName, hashOf<false>(hostName), index,
           [&](std::uint32_t kept) { return hashOf<false>(listing.names[kept].hostName); });
    insert(listing.byFoldedName, hashOf<true>(hostName), index,
           [&](std::uint32_t kept) { return hashOf<true>(listing.names[kept].hostName); });
    // A hidden name has no 8.3 name, so the aliases already given still stand.
    if (!ShortNames::isHidden(hostName)) {
        forgetDosNames(listing);
    }
}

void removeName(Listing& listing, const std::string& hostName) {
    const std::uint32_t index = indexOf(listing, hostName);
    if (index == emptySlot) {
        return;
    }
    // Both tables let go of the index before the record is emptied and its place offered to
    // another name.
    erase(listing.byHostName, hashOf<false>(hostName), index);
    erase(listing.byFoldedName, hashOf<true>(hostName), index);
    if (!ShortNames::isHidden(hostName)) {
        forgetDosNames(listing);
    }
    listing.names[index] = Name{};
    listing.freeNames.push_back(index);
}

Listing& withDosNames(Listing& listing) {
    if (!listing.dosNamesGiven) {
        giveDosNames(listing);
    }
    return listing;
}

Match lookUp(Listing& listing, std::string_view component, std::string& hostName) {
    if (const std::uint32_t exact = indexOf(listing, component); exact != emptySlot) {
        hostName = listing.names[exact].hostName;
        return Match::exact;
    }
    // Among the names that are one without regard to case, the first in byte order.
    const std::string* first = nullptr;
    probe(listing.byFoldedName, hashOf<true>(component), [&](std::uint32_t index) {
        const std::string& other = listing.names[index].hostName;
        if (sameFolded(other, component) && (first == nullptr || other < *first)) {
            first = &other;
        }
        // Never stops early, since a smaller name may follow on the run: for "makefile", with
        // Makefile and MAKEFILE listed, MAKEFILE wins because "A" sorts before "a".
        return false;
    });
    if (first != nullptr) {
        hostName = *first;
        return Match::other;
    }
    // Without this test, each look-up of an absent name could cause the 8.3 names of the whole
    // directory to be worked out.
    if (component.find('~') != std::string_view::npos) {
        Listing& named = withDosNames(listing);
        const std::string folded = DosText::upperCase(component);
        const Name* found = nullptr;
        probe(named.byAlias, hashOf<false>(folded), [&](std::uint32_t index) {
            if (aliasIs(named.names[index], folded)) {
                found = &named.names[index];
                return true;
            }
            return false;
        });
        if (found != nullptr) {
            hostName = found->hostName;
            return Match::other;
        }
    }
    return Match::none;
}

bool holdsDirectory(const DirectoryState& state) {
    const Listing* slot = slotOf(state);
    return slot != nullptr && isCurrent(*slot, state);
}

void afterOwnChange(const DirectoryState& state, bool listingCurrent,
                    const std::vector<ChangedName>& names) {
    Listing& slot = newSlot(state);
    // Being current before the change is not enough: the slot may have been emptied for another
    // directory since, and then there are no names to update.
    if (listingCurrent && slot.loaded) {
        for (const ChangedName& name : names) {
            if (name.present) {
                addName(slot, name.hostName);
            } else {
                removeName(slot, name.hostName);
            }
        }
        slot.state.changed = state.changed;
        slot.state.modified = state.modified;
    } else if (slot.loaded && !isCurrent(slot, state)) {
        // Someone else changed the directory too: it is read afresh at its next use.
        slot.loaded = false;
    }
    slot.state.device = state.device;
    slot.state.inode = state.inode;
    slot.ownChangeKnown = true;
    // Lets startListing accept a reading made right after this change: a change at 100.500 s read
    // from 100.501 s lies within the margin, but its time equals this one.
    slot.ownChange = state.changed;
    touch(slot);
}

void forget() {
    // Ends the life of every listing, so pointers from slotOf, newSlot or nameOf must not be used
    // afterwards. With no slot left to compare, the counter can start over.
    cache.clear();
    useCounter = 0;
}

} // namespace DirectoryCache
