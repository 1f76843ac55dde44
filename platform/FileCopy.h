// Copies that replace a file: the commit of a rewrite file and the backup. The new content
// goes to a temporary file beside the target, is flushed and renamed over the target, so
// the target is at every moment either its old text or its new text.
#pragma once

#include <string_view>

namespace FileCopy {

enum class Outcome { copied, sourceMissing };

// Copies the file named from over the file named to (both DOS names). The target keeps its
// permission bits; a symbolic link target is followed. A source that does not exist copies
// nothing and says so; any other failure is a run-time error naming the target.
Outcome copy(std::string_view from, std::string_view to);

} // namespace FileCopy
