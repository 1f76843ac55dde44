// A copy of one file over another through the file-replace primitive: the backup, and the
// commit of a new text kept in a file. What the copy read is checked to be one version of
// the source; onto the same file it changes nothing, NUL takes nothing and the printer gets
// the bytes.
#pragma once

#include "durable/FileReplace.h"

#include <string_view>

namespace FileReplace {

// Copies the file named from over request.target (both DOS names): sourceMissing when from
// does not exist, changedWhileCopied (naming from) when the source changes while it is read.
Result copy(std::string_view from, const Request& request);

// The same copy, written with Flush::gathered and left in pending for flushGathered and
// commit. A copy that needs no rename (the same file, NUL, the printer) leaves it empty.
Result copyGathered(std::string_view from, const Request& request, Pending& pending);

} // namespace FileReplace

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

} // namespace FileCopy
