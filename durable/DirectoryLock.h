// A replacement run's hold on each directory it writes into: an exclusive lock (flock) on the
// directory itself, so that two runs never write in one directory at once. A run that finds a
// directory held by another ends before it touches anything there.
#pragma once

#include "host/Descriptor.h"
#include "host/FileId.h"

#include <string>
#include <string_view>
#include <vector>

namespace DirectoryLock {

// The directories one run holds, each until it is released or the holder goes. A holder
// never waits for another run: a held directory ends the run at once.
class Holds {
  public:
    Holds() = default;
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;
    ~Holds();

    // Holds the directory at hostDirectory ("" or "." for the current one), named shownName
    // in what the user sees. Held by another run: the run ends with "Another run is replacing
    // in shownName". A directory that cannot be opened ends it with the host's error, naming
    // shownName. Holding a directory held already changes nothing.
    void hold(const std::string& hostDirectory, std::string_view shownName);

    // Gives back every directory but hostDirectory's (every one, when it is ""). A run over
    // several directories (a walk) calls it once the commits made so far are on disk, so that
    // it holds one directory at a time and no descriptor per directory walked.
    void releaseAllBut(const std::string& hostDirectory);

  private:
    struct Held {
        std::string path; // as hold was given it
        FileId id;
        Descriptor descriptor; // the lock goes with it
    };
    std::vector<Held> held;
};

// The name the user sees for the directory part of a name as the run shows it ("src/lib/",
// "..\LIB\", ""): without its last separator, "." for the current directory.
std::string shownDirectory(std::string_view directoryPart);

} // namespace DirectoryLock
