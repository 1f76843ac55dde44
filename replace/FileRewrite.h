// The rewrite file (baseName.OLD, holding the new text), the backup (baseName.BAK) and the
// commit that copies the rewrite file over the file that was read.
#pragma once

#include <string_view>

namespace FileRewrite {

// Clears runFile.fileChanged, makes the backup when asked, creates the rewrite file.
void begin(std::string_view baseName, std::string_view fileName);

// Appends one line and a carriage return and line feed to the rewrite file.
void writeLine(std::string_view lineText);

// Copies the rewrite file over fileName when a line was rewritten.
void commit(std::string_view baseName, std::string_view fileName);

} // namespace FileRewrite
