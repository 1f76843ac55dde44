// DOS names on the host: "\" and "/" separate directories, a drive letter names the host
// file system, every component is found without regard to case or as an 8.3 alias, and
// device names open devices. Directory listings give each host name its 8.3 name.
//
// The host has one file system and C: is its name: "C:\SRC" is /SRC, "C:MAIN.BAS" is
// MAIN.BAS in the current directory; any other drive letter is "Path not found", as a
// drive that is not there. ".." is the parent of what the name said before it, and nothing
// else leads out of a directory. A last component whose base (before any dot, without a
// colon at its end) is NUL, PRN, LPT1 to LPT3, COM1 to COM4, AUX or CON, in any case, is
// that device, as the old system had it, also with an extension (NUL.TXT) or in a directory
// (SRC\NUL), provided the directory exists. A name the run built from a listing is the
// exception (markBuilt): it names the host file, so aux.c in a source tree is a file.
//
// Listings are cached per directory (DirectoryCache) and checked against the directory's
// times on every use; a listing read so soon after a change that a later change could leave
// the same time behind is not trusted on its own, and every hit is checked on the host before
// use. The rules for the names themselves are ShortNames'; this unit is their host side.
// The system's own creations, removals and renames update the cached listing name by name
// (OwnChange) and leave a change time behind that the cache knows, so
// that a run that creates a file beside every file it reads never reads the directory again.
#pragma once

#include "platform/ShortNames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace DosNames {

using Device = ShortNames::Device;

struct Resolved {
    Device device = Device::none;
    int deviceNumber = 0; // LPT1 is 1, COM1 and AUX are 1, ...
    std::string hostPath; // for a file: the host path; for a serial port: its /dev node
    bool exists = false;  // the file (or directory) exists on the host
    bool built = false;   // the name was marked as built from a listing
};

// Turns a DOS name into a host path or a device. A last component that does not exist is
// given the spelling it came with, so a file created under it gets that name. A directory
// on the way that does not exist is a run-time error ("Path not found"). A built name that
// a trusted, current listing of its directory holds is taken from that listing without a
// look at the name itself (the open that follows is that look); one that such a listing
// does not hold is not there, again without a look.
Resolved resolve(std::string_view dosName);

// One listed directory entry.
struct Entry {
    std::string hostName;     // the name on the host
    std::string dosBase;      // the 8.3 base name, upper case, 1 to 8 characters
    std::string dosExtension; // 0 to 3 characters
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since the epoch
};

// The entries of a host directory under their 8.3 names, in byte order of those names (the
// base name first, then the extension), hidden (dot) files left out. "." and ".." come first
// in every directory but the root.
std::vector<Entry> list(const std::string& hostDirectory);

// One listed entry as visit sees it; its names hold only for the call.
struct ListedEntry {
    std::string_view hostName;
    std::string_view dosBase;
    std::string_view dosExtension;
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

// The entries of list, in its order, handed to visit one by one, the names taken from the
// cached listing itself: a directory of many names is not copied once more for the listing.
void forEachListed(const std::string& hostDirectory,
                   const std::function<void(const ListedEntry&)>& visit);

// The host directory as an absolute DOS path of 8.3 names, for example "C:\WORK\SRC".
std::string dosPath(const std::string& hostDirectory);

// The system's own creation, removal or rename of the entry at hostPath (and, for a rename
// within the directory, of otherHostPath), told to the cached listing: made right before the
// change, it looks at the names right after it (whether it worked or not), when it goes out
// of scope. Each name is added to the listing or taken out; the listing then stands for the
// directory with its new times, provided it held the directory just before. errno is left as
// the change left it.
class OwnChange {
  public:
    explicit OwnChange(std::string hostPath, std::string otherHostPath = {});
    ~OwnChange();
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

    // The entry's path as the change chose it (a name made from a template).
    void madeAs(std::string hostPath);

  private:
    std::string hostPath;
    std::string otherHostPath;
    std::string directory; // the host directory
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool listingCurrent = false; // the cached listing held the directory as it was
};

// Marks a name, exactly as it will be passed, as one the run built from a listing: until
// forgetBuilt, resolve takes it for the host file it names, never for a device.
void markBuilt(std::string_view dosName);
void forgetBuilt();

// Forgets every cached listing (tests; the cache also checks itself on every use).
void forgetCache();

} // namespace DosNames
