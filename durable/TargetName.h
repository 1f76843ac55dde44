// How a replace finds the host file it writes from a host path: its directory and its last
// component, and the file a chain of symbolic links finally names, so that a link whose
// target does not exist yet still leads to where that target will be.
#pragma once

#include "durable/ReplaceResult.h"

#include <string>
#include <string_view>

namespace TargetName {

// The directory part of a host path ("." for a bare name, "/" for one at the root).
std::string directoryOf(const std::string& path);

// The last component of a host path.
std::string fileNameOf(const std::string& path);

// Whose symbolic links a replace follows.
enum class Links {
    anyone,  // every link: the user's own files, found by the names the user gave
    trusted, // only a link that the user running the program owns, or root owns
};

// Follows the symbolic links at path one by one, leaving in path the file finally named
// (which need not exist); name is what a failure names. A link that is not to be followed
// is permissionDenied: what is refused for a file this process may not write.
FileReplace::Result followLinks(std::string& path, std::string_view name,
                                Links links = Links::anyone);

// A path to fileName that goes through the open directory itself (/proc/self/fd), for the
// calls that take a path only (the attribute reads): whatever the directory's own path leads
// to by then. path where the host has no /proc.
std::string throughDirectory(int directory, const std::string& fileName, const std::string& path);

} // namespace TargetName
