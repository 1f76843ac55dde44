// The names the commit and the backup know the file-replace primitive by: a copy of one
// file over another, and the state a file is in. All of it is FileReplace's.
#pragma once

#include "durable/FileReplace.h"

#include <string_view>

namespace FileCopy {

using State = FileReplace::State;

inline State stateOf(std::string_view name) {
    return FileReplace::stateOf(name);
}

// Copies the file named from over the file named to (FileReplace::copy). With
// expectedTarget, the target is replaced only while it is still in that state; keptCopy
// names the backup that holds the target's old text, if one was made.
[[nodiscard]] inline FileReplace::Result copy(std::string_view from, std::string_view to,
                                              const State* expectedTarget = nullptr,
                                              std::string_view keptCopy = {}) {
    return FileReplace::copy(from, FileReplace::Request{to, expectedTarget, keptCopy});
}

// The same copy, its new content written but not yet flushed or renamed: it waits in pending
// for FileReplace::flushGathered and FileReplace::commit.
[[nodiscard]] inline FileReplace::Result copyGathered(std::string_view from, std::string_view to,
                                                      FileReplace::Pending& pending,
                                                      const State* expectedTarget = nullptr) {
    return FileReplace::copyGathered(from, FileReplace::Request{to, expectedTarget, {}}, pending);
}

} // namespace FileCopy
