// Replacing a small file as a whole: the new bytes go to a temporary file beside it, are
// flushed and renamed over it, so the file is at every moment its old content or its new.
#pragma once

#include <string_view>

namespace AtomicWrite {

// Writes bytes as the whole content of the file named dosName (created when missing). An
// existing file keeps its permission bits and must be writable: a file that may only be
// read, or any failure on the way, is a run-time error naming dosName, with the file as it
// was and no temporary file left behind.
void replaceFile(std::string_view dosName, std::string_view bytes);

} // namespace AtomicWrite
