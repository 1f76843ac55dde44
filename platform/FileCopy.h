// Copies that replace a file: the commit of a rewrite file and the backup. The new content
// goes to a temporary file beside the target, is flushed and renamed over the target, so
// the target is at every moment either its old text or its new text.
#pragma once

#include <cstdint>
#include <string_view>

namespace FileCopy {

enum class Outcome { copied, sourceMissing };

// What tells one version of a file from another: the file replaced by another one, cut
// short, grown, written to or given other attributes since has another state. Only compared,
// never looked into.
struct State {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0; // a time set back by hand still leaves this one moved
    std::int64_t changedNanoseconds = 0;

    bool operator==(const State&) const = default;
};

// The state of the file a DOS name reaches now (a symbolic link followed); a name that
// reaches no file, or a device, has the state of no file.
State stateOf(std::string_view name);

// Copies the file named from over the file named to (both DOS names). The target keeps its
// permission bits; a symbolic link target is followed. A source that does not exist copies
// nothing and says so; a source that changes while it is copied is a run-time error ("File
// changed while it was copied"), as is any other failure, and leaves the target as it was.
// With expectedTarget, the target is replaced only while it is still in that state (checked
// before the copy and again right before the rename); otherwise it is left as it is and the
// run ends with "File changed while it was read".
Outcome copy(std::string_view from, std::string_view to, const State* expectedTarget = nullptr);

} // namespace FileCopy
