// The rewrite file (baseName.OLD, holding the new text), the backup (baseName.BAK) and the
// commit that copies the rewrite file over the file that was read.
#pragma once

#include <string>
#include <string_view>

namespace FileRewrite {

// The extensions of the rewrite file and the backup.
constexpr std::string_view rewriteExtension = ".OLD";
constexpr std::string_view backupExtension = ".BAK";
// The rewrite file of a file that is itself named baseName.OLD: writing the new text under
// the file's own name would empty it before it is read. Removed once the file is done.
constexpr std::string_view spareRewriteExtension = ".$$$";

// Clears runFile.fileChanged, makes the backup when asked, creates the rewrite file.
// A failed backup ends the run before the rewrite file is created.
void begin(std::string_view baseName, std::string_view fileName);

// Appends one line and its end (the end it had in the file: "\r\n", "\n", "\r" or none)
// to the rewrite file.
void writeLine(std::string_view lineText, std::string_view lineEnd);

// Appends the bytes the reader handed back after the text (the short record's Ctrl-Z and
// what follows it) unchanged, as the rewrite file's last bytes.
void writeTail(std::string_view tail);

// Copies the rewrite file over fileName when a line was rewritten. A failed copy ends the
// run, naming the file (which keeps its old text) and the rewrite file (the new text).
void commit(std::string_view baseName, std::string_view fileName);

// The name the current file's new text is written under (after begin).
const std::string& rewriteName();

// Forgets the current file.
void reset();

} // namespace FileRewrite
