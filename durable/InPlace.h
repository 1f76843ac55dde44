// A file with several hard links is written in place, so that every name keeps showing it:
// first its old text goes to disk in a kept copy beside it (KeptCopy: a header that records
// what it was made for, then the old text), and only then is the file itself written over.
// A failure gives the file its old text back from the kept copy; a kill leaves the kept copy
// for the next run to recover from.
#pragma once

#include "durable/ReplaceResult.h"
#include "host/Descriptor.h"
#include "host/FileId.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace InPlace {

// The file to write in place, as its directory's descriptor and its name there.
struct Target {
    int directory = -1;
    std::string fileName; // host name in the directory
    std::string path;     // host path, for its attributes
    std::string_view dosName;
    struct stat status {};                // as found before the write
    const FileStatus* expected = nullptr; // replaced only while still in this state
};

// The file written and its kept copy, held open (and so locked) until finish.
struct Written {
    Descriptor file;
    std::string keptName; // empty once the kept copy is gone
    Descriptor kept;
};

// Writes the new text (the whole of the file open as newText) over target in place, after
// its old text is on disk in a kept copy; flushed.
FileReplace::Result write(const Target& target, int newText, Written& written);

// Once the new text is on disk: removes the kept copy and flushes the directory. A kept copy
// that cannot be removed gives the file its old text back, and the run ends with the error.
FileReplace::Result finish(int directory, Written& written, std::string_view dosName);

} // namespace InPlace
