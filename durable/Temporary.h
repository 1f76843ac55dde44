// The temporary file a new text is written into beside its target, and the stale ones a
// killed run left. A temporary is unnamed where the file system allows it; else, and for the
// moment of a rename, it bears its mark: a prefix and 16 hexadecimal digits of a hash of its
// own device and inode. Only a file that bears its own mark and that no running program
// holds locked is ever removed as stale.
#pragma once

#include "durable/ReplaceResult.h"
#include "host/Descriptor.h"
#include "host/FileId.h"

#include <string>
#include <string_view>

namespace Temporary {

struct File {
    Descriptor descriptor; // locked for as long as it is open
    std::string name;      // its name in its directory; empty while it has none
};

// A new temporary in directory (a descriptor of it), locked: unnamed where the file system
// allows it, else under its mark. dosName is what a failure names.
FileReplace::Result make(int directory, std::string_view dosName, File& made);

// Gives an unnamed temporary its mark as its name in directory (a named one keeps its own).
FileReplace::Result giveName(int directory, File& temporary, std::string_view dosName);

// Removes temporary's name from directory, if it has one.
void removeName(int directory, File& temporary);

// Removes the temporaries a killed run left in directory: ours by their mark, stale because
// no running program holds their lock. The listing is a clean-up only: a directory that
// cannot be read is passed over (what it would have found stays for the next run); false
// then.
bool removeStale(int directory);

// The name a temporary of ours with this identity has.
std::string markedName(FileId id);

} // namespace Temporary
