// `scrivora --undo`: takes back the last replacement run started in the current directory,
// from its journal, last file first. A file that still holds the run's new text gets its old
// text back from its backup through the file-replace primitive, only while it still holds
// that text; a backup the run made goes only while it is still what the run wrote. Anything
// else is left alone and named.
#pragma once

#include <cstdio>

namespace Undo {

// One line per file on out, then a summary; failures on err. Returns the exit status: 0 when
// every file was restored (or there was nothing to undo), 1 when one was left alone, the
// last run kept no backups, or an error stopped it.
int run(std::FILE* out, std::FILE* err);

} // namespace Undo
