#include "platform/DirectoryCache.h"

#include "platform/DosText.h"
#include "platform/ShortNames.h"

#include <algorithm>

namespace DirectoryCache {
namespace {

std::vector<Listing> cache;
std::uint64_t useCounter = 0;

// A directory's change time and a moment less than this apart cannot be told apart reliably.
// Fine-grained file systems stamp with the kernel's coarse clock (a tick behind at most);
// a change time without nanoseconds suggests one that counts whole seconds or two.
constexpr long long fineMargin = 20'000'000;      // nanoseconds
constexpr long long coarseMargin = 2'000'000'000; // nanoseconds

// A host time in nanoseconds.
long long nanosecondsOf(const Time& time) {
    return static_cast<long long>(time.seconds) * 1'000'000'000LL + time.nanoseconds;
}

// True when the two states are of one directory.
bool sameDirectory(const DirectoryState& a, const DirectoryState& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Gives every listed name its 8.3 name.
void giveDosNames(Listing& listing) {
    std::vector<Name*> names;
    names.reserve(listing.byHostName.size());
    for (auto& [hostName, name] : listing.byHostName) {
        name.dosBase.clear();
        name.dosExtension.clear();
        if (!ShortNames::isHidden(hostName)) {
            names.push_back(&name);
        }
    }
    std::sort(names.begin(), names.end(),
              [](const Name* a, const Name* b) { return a->hostName < b->hostName; });
    std::vector<std::string_view> hostNames;
    hostNames.reserve(names.size());
    for (const Name* name : names) {
        hostNames.push_back(name->hostName);
    }
    std::vector<ShortNames::ShortName> shortNames = ShortNames::shortNamesOf(hostNames);
    listing.byAlias.clear();
    for (std::size_t index = 0; index < names.size(); ++index) {
        names[index]->dosBase = std::move(shortNames[index].base);
        names[index]->dosExtension = std::move(shortNames[index].extension);
        listing.byAlias.emplace(
            ShortNames::joinedName(names[index]->dosBase, names[index]->dosExtension),
            names[index]);
    }
    listing.dosNamesGiven = true;
}

// The 8.3 names are to be given again: a name came or went.
void forgetDosNames(Listing& listing) {
    listing.dosNamesGiven = false;
    listing.byAlias.clear();
}

} // namespace

bool isTrusted(const Time& changed, const Time& readStart, const Time* ownChange) {
    const long long margin = changed.nanoseconds == 0 ? coarseMargin : fineMargin;
    return nanosecondsOf(changed) + margin < nanosecondsOf(readStart) ||
           (ownChange != nullptr && *ownChange == changed);
}

bool isCurrent(const Listing& listing, const DirectoryState& state) {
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
    if (Listing* slot = slotOf(state)) {
        return *slot;
    }
    if (cache.size() < cachedListings) {
        cache.reserve(cachedListings);
        cache.emplace_back();
        return cache.back();
    }
    Listing& slot =
        *std::min_element(cache.begin(), cache.end(),
                          [](const Listing& a, const Listing& b) { return a.lastUse < b.lastUse; });
    slot = Listing{};
    return slot;
}

void startListing(Listing& listing, const DirectoryState& state, const Time& readStart) {
    const bool ownChangeKnown = listing.ownChangeKnown && sameDirectory(listing.state, state);
    const Time ownChange = listing.ownChange;
    listing = Listing{};
    listing.state = state;
    listing.loaded = true;
    listing.ownChangeKnown = ownChangeKnown;
    listing.ownChange = ownChange;
    listing.verified = isTrusted(state.changed, readStart, ownChangeKnown ? &ownChange : nullptr);
}

void touch(Listing& listing) {
    listing.lastUse = ++useCounter;
}

void addName(Listing& listing, const std::string& hostName) {
    auto [entry, added] = listing.byHostName.try_emplace(hostName, Name{hostName, {}, {}});
    if (!added) {
        return;
    }
    Folded& folded = listing.byFoldedName[DosText::upperCase(hostName)];
    if (folded.first == nullptr || hostName < folded.first->hostName) {
        folded.first = &entry->second;
    }
    ++folded.count;
    if (!ShortNames::isHidden(hostName)) {
        forgetDosNames(listing);
    }
}

void removeName(Listing& listing, const std::string& hostName) {
    auto entry = listing.byHostName.find(hostName);
    if (entry == listing.byHostName.end()) {
        return;
    }
    const std::string key = DosText::upperCase(hostName);
    auto folded = listing.byFoldedName.find(key);
    if (folded != listing.byFoldedName.end()) {
        if (--folded->second.count == 0) {
            listing.byFoldedName.erase(folded);
        } else if (folded->second.first == &entry->second) {
            // Names that differ only in case are rare: finding the next first may look at all.
            const Name* next = nullptr;
            for (const auto& [otherName, other] : listing.byHostName) {
                if (&other != &entry->second && DosText::upperCase(otherName) == key &&
                    (next == nullptr || otherName < next->hostName)) {
                    next = &other;
                }
            }
            folded->second.first = next;
        }
    }
    if (!ShortNames::isHidden(hostName)) {
        forgetDosNames(listing);
    }
    listing.byHostName.erase(entry);
}

Listing& withDosNames(Listing& listing) {
    if (!listing.dosNamesGiven) {
        giveDosNames(listing);
    }
    return listing;
}

Match lookUp(Listing& listing, std::string_view component, std::string& hostName) {
    const std::string key(component);
    if (auto found = listing.byHostName.find(key); found != listing.byHostName.end()) {
        hostName = found->second.hostName;
        return Match::exact;
    }
    const std::string folded = DosText::upperCase(component);
    if (auto found = listing.byFoldedName.find(folded); found != listing.byFoldedName.end()) {
        hostName = found->second.first->hostName;
        return Match::other;
    }
    if (component.find('~') != std::string_view::npos) {
        Listing& named = withDosNames(listing);
        if (auto found = named.byAlias.find(folded); found != named.byAlias.end()) {
            hostName = found->second->hostName;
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
    slot.ownChange = state.changed;
    touch(slot);
}

void forget() {
    cache.clear();
    useCounter = 0;
}

} // namespace DirectoryCache
