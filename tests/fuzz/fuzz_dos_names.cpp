// DOS names and 8.3 aliases over a small directory built from the input. The listing gives
// every visible host name exactly one valid 8.3 name, no two alike, the same on a second
// listing; each alias resolves back to its own file; and a name without ".." never
// resolves to anything outside the directory it starts in. Then the directory is changed,
// by the system's own file service and copies and by "another program", and after every
// change the listing the names cache gives must be the one a fresh read of it gives.
//
// Input: a count byte, then for each entry a length byte (its high bit makes a directory)
// and the name's bytes; then a count byte of changes, each two bytes (what, and which
// name); whatever follows is one DOS name to resolve inside the directory.
#include "FuzzScratch.h"

#include "platform/DosNames.h"
#include "platform/FileCopy.h"
#include "platform/Files.h"
#include "platform/RunError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t next() { return more() ? data[at++] : 0; }
};

// The characters a DOS name may not hold (besides controls and the dot between the parts).
bool validDosCharacter(unsigned char c) {
    if (c < 0x21 || c == 0x7f) {
        return false;
    }
    if (c >= 'a' && c <= 'z') {
        return false; // listed names are upper case
    }
    static const std::string invalid = "\"*+,./:;<=>?[\\]|";
    return invalid.find(static_cast<char>(c)) == std::string::npos;
}

bool validPart(const std::string& part, std::size_t shortest, std::size_t longest) {
    if (part.size() < shortest || part.size() > longest) {
        return false;
    }
    for (unsigned char c : part) {
        if (!validDosCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// True for a host name that already is an 8.3 name, all in upper or all in lower case.
// Bytes above 127 are left out: whether a host name's bytes are taken as code page 437
// characters or as UTF-8 is the platform's choice, so such a name may be listed either way.
bool plainDosName(const std::string& name) {
    for (unsigned char c : name) {
        if (c > 127) {
            return false;
        }
    }
    if (name != upper(name)) {
        std::string lower = name;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (name != lower) {
            return false;
        }
    }
    const std::string upperName = upper(name);
    const std::size_t dot = upperName.find('.');
    if (dot == std::string::npos) {
        return validPart(upperName, 1, 8);
    }
    return validPart(upperName.substr(0, dot), 1, 8) &&
           validPart(upperName.substr(dot + 1), 0, 3) && upperName.substr(dot + 1).size() > 0;
}

std::string dosNameOf(const DosNames::Entry& entry) {
    return entry.dosExtension.empty() ? entry.dosBase : entry.dosBase + "." + entry.dosExtension;
}

// True when path lies inside (or is) directory, after removing "." and empty components.
bool within(const fs::path& path, const fs::path& directory) {
    const fs::path normal = path.lexically_normal();
    const fs::path relative = normal.lexically_relative(directory.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

long long directoryNumber = 0;

// Names the changes work with: plain, lower case, long, and with a blank.
const char* const changeNames[] = {"NEW1.TXT", "new2.txt",         "A Long Name.text",   "NEW1.TX",
                                   "SHORT",    "longfilename.txt", "longfilenumber.txt", "X.Y.Z"};

// One change to the directory: the system creating, removing or copying a file through its
// DOS name, or another program creating, removing or renaming one on the host.
void change(const fs::path& directory, const std::string& directoryName, std::uint8_t what,
            std::uint8_t which) {
    const std::string name = changeNames[which % std::size(changeNames)];
    const std::string other = changeNames[(which / 8) % std::size(changeNames)];
    const std::string dosName = directoryName + "\\" + name;
    std::error_code ignored;
    try {
        switch (what % 6) {
        case 0:
            Files::openOutput(Files::reportFile, dosName);
            Files::writeTextLine(Files::reportFile, name);
            Files::close(Files::reportFile);
            break;
        case 1:
            Files::remove(dosName);
            break;
        case 2:
            FuzzScratch::writeFile(directory / name, "from another program");
            break;
        case 3:
            fs::remove(directory / name, ignored);
            break;
        case 4:
            static_cast<void>(FileCopy::copy(dosName, directoryName + "\\" + other)); // any outcome
            break;
        case 5:
            fs::rename(directory / name, directory / other, ignored);
            break;
        }
    } catch (const RunError::Failure&) {
        // A name that is not there, or one the host refuses: the system's clear error.
    }
    Files::closeAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("dos-names");
    const fs::path& scratch = inside.path();
    FuzzScratch::empty();
    // A fresh directory each time, so that no listing of an earlier one can stand in for it.
    const std::string directoryName = "D" + std::to_string(++directoryNumber % 100000);
    const fs::path directory = scratch / directoryName;
    fs::create_directory(directory);

    Input input{data, size};
    const int count = input.next() % 10;
    std::set<std::string> hostNames;
    for (int i = 0; i < count && input.more(); ++i) {
        const std::uint8_t header = input.next();
        const std::size_t length = (header & 0x3f) % 24 + 1;
        std::string name;
        for (std::size_t j = 0; j < length && input.more(); ++j) {
            char c = static_cast<char>(input.next());
            name += (c == '/' || c == '\0') ? 'x' : c;
        }
        if (name.empty() || name == "." || name == ".." || hostNames.count(name)) {
            continue;
        }
        std::error_code error;
        if (header & 0x80) {
            fs::create_directory(directory / name, error);
        } else {
            FuzzScratch::writeFile(directory / name, name);
        }
        if (!error && fs::exists(directory / name)) {
            hostNames.insert(name);
        }
    }

    std::vector<DosNames::Entry> entries;
    try {
        entries = DosNames::list(directory.string());
        if (DosNames::list(directory.string()).size() != entries.size()) {
            FuzzScratch::fail("a second listing of an unchanged directory differs in length");
        }
        const std::vector<DosNames::Entry> again = DosNames::list(directory.string());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (dosNameOf(again[i]) != dosNameOf(entries[i]) ||
                again[i].hostName != entries[i].hostName) {
                FuzzScratch::fail("a second listing gives other names: " + dosNameOf(entries[i]));
            }
        }
    } catch (const RunError::Failure& failure) {
        FuzzScratch::fail("listing a readable directory failed: " + RunError::message(failure));
    }

    std::set<std::string> listedHostNames;
    std::set<std::string> listedDosNames;
    bool dot = false;
    bool dotDot = false;
    for (const DosNames::Entry& entry : entries) {
        const std::string dosName = dosNameOf(entry);
        if (!listedDosNames.insert(dosName).second) {
            FuzzScratch::fail("two entries listed as " + dosName);
        }
        if (entry.hostName == "." || entry.hostName == "..") {
            dot = dot || entry.hostName == ".";
            dotDot = dotDot || entry.hostName == "..";
            continue;
        }
        if (!hostNames.count(entry.hostName)) {
            FuzzScratch::fail("listed a name that is not there: " + entry.hostName);
        }
        if (!listedHostNames.insert(entry.hostName).second) {
            FuzzScratch::fail("host name listed twice: " + entry.hostName);
        }
        if (!validPart(entry.dosBase, 1, 8) || !validPart(entry.dosExtension, 0, 3)) {
            FuzzScratch::fail("not a valid 8.3 name: [" + dosName + "] for " + entry.hostName);
        }
        if (entry.isDirectory != fs::is_directory(directory / entry.hostName)) {
            FuzzScratch::fail("directory flag wrong for " + entry.hostName);
        }
        if (!entry.isDirectory && entry.size != entry.hostName.size()) {
            FuzzScratch::fail("size wrong for " + entry.hostName);
        }
        // A plain 8.3 name is listed as itself unless a name differing only in case and
        // earlier in byte order took it.
        if (plainDosName(entry.hostName) && dosName != upper(entry.hostName)) {
            bool takenEarlier = false;
            for (const std::string& other : hostNames) {
                if (other < entry.hostName && upper(other) == upper(entry.hostName)) {
                    takenEarlier = true;
                }
            }
            if (!takenEarlier) {
                FuzzScratch::fail("8.3 name " + entry.hostName + " listed as " + dosName);
            }
        }
        // The alias leads back to its own file; so does its lower-case spelling when no
        // other host name takes that spelling first (an exact or a case-blind match).
        std::string lower = dosName;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        bool lowerTaken = false;
        for (const std::string& other : hostNames) {
            lowerTaken = lowerTaken || (other != entry.hostName && upper(other) == dosName);
        }
        std::vector<std::string> spellings = {dosName};
        if (!lowerTaken) {
            spellings.push_back(lower);
        }
        for (const std::string& spelling : spellings) {
            try {
                const DosNames::Resolved resolved =
                    DosNames::resolve(directoryName + "\\" + spelling);
                std::error_code error;
                if (resolved.device != DosNames::Device::none) {
                    // A host file named like a device is shadowed by the device, as on DOS.
                    continue;
                }
                if (!resolved.exists ||
                    !fs::equivalent(resolved.hostPath, directory / entry.hostName, error)) {
                    FuzzScratch::fail(spelling + " resolves to " + resolved.hostPath +
                                      " instead of " + entry.hostName);
                }
            } catch (const RunError::Failure& failure) {
                FuzzScratch::fail("alias " + spelling +
                                  " does not resolve: " + RunError::message(failure));
            }
        }
    }
    for (const std::string& name : hostNames) {
        if (name[0] != '.' && !listedHostNames.count(name)) {
            FuzzScratch::fail("host name not listed: " + name);
        }
        if (name[0] == '.' && listedHostNames.count(name)) {
            FuzzScratch::fail("hidden name listed: " + name);
        }
    }
    if (!dot || !dotDot) {
        FuzzScratch::fail("\".\" or \"..\" missing from the listing of a subdirectory");
    }

    // Changes to the directory, each followed by a listing through the cache that must equal
    // a fresh one.
    const int changes = input.next() % 8;
    for (int k = 0; k < changes; ++k) {
        const std::uint8_t what = input.next();
        const std::uint8_t which = input.next();
        change(directory, directoryName, what, which);
        const std::vector<DosNames::Entry> cached = DosNames::list(directory.string());
        DosNames::forgetCache();
        const std::vector<DosNames::Entry> fresh = DosNames::list(directory.string());
        if (cached.size() != fresh.size()) {
            FuzzScratch::fail("after change " + std::to_string(what % 6) +
                              " the cached listing has " + std::to_string(cached.size()) +
                              " entries, a fresh one " + std::to_string(fresh.size()));
        }
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            if (cached[i].hostName != fresh[i].hostName ||
                dosNameOf(cached[i]) != dosNameOf(fresh[i]) ||
                cached[i].isDirectory != fresh[i].isDirectory || cached[i].size != fresh[i].size) {
                FuzzScratch::fail("after change " + std::to_string(what % 6) + " the cache lists " +
                                  cached[i].hostName + " as " + dosNameOf(cached[i]) +
                                  ", a fresh listing " + fresh[i].hostName + " as " +
                                  dosNameOf(fresh[i]));
            }
        }
        // Aliases must lead to their files through the cache as well.
        for (const DosNames::Entry& entry : fresh) {
            if (entry.hostName == "." || entry.hostName == "..") {
                continue;
            }
            try {
                const DosNames::Resolved resolved =
                    DosNames::resolve(directoryName + "\\" + dosNameOf(entry));
                std::error_code error;
                if (resolved.device == DosNames::Device::none &&
                    (!resolved.exists ||
                     !fs::equivalent(resolved.hostPath, directory / entry.hostName, error))) {
                    FuzzScratch::fail("after a change " + dosNameOf(entry) + " resolves to " +
                                      resolved.hostPath + " instead of " + entry.hostName);
                }
            } catch (const RunError::Failure& failure) {
                FuzzScratch::fail("after a change " + dosNameOf(entry) +
                                  " does not resolve: " + RunError::message(failure));
            }
        }
    }
    Files::closeAll();

    // The rest of the input as a name inside the directory.
    std::string rest(reinterpret_cast<const char*>(data) + input.at, size - input.at);
    const std::string name = directoryName + "\\" + rest;
    bool climbs =
        rest.find(':') != std::string::npos || rest.empty() || rest[0] == '\\' || rest[0] == '/';
    {
        // Any ".." component, however separated, may leave the directory legitimately.
        std::string normalised = "\\" + rest + "\\";
        for (char& c : normalised) {
            if (c == '/') {
                c = '\\';
            }
        }
        climbs = climbs || normalised.find("\\..\\") != std::string::npos ||
                 rest.find('\0') != std::string::npos;
    }
    try {
        const DosNames::Resolved resolved = DosNames::resolve(name);
        if (!climbs && resolved.device == DosNames::Device::none &&
            !within(fs::path(resolved.hostPath).is_absolute() ? fs::path(resolved.hostPath)
                                                              : scratch / resolved.hostPath,
                    directory)) {
            FuzzScratch::fail(name + " resolved outside its directory: " + resolved.hostPath);
        }
    } catch (const RunError::Failure&) {
        // A path that cannot be found is the system's one clear error, not a fault.
    }
    DosNames::forgetCache();
    return 0;
}
