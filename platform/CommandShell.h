// The command interpreter: a small one of our own that understands the command lines the
// system builds ("dir PATTERN > FILE") and never starts another program.
//
// The redirection is the last ">" of the line (">>" appends); its file is created or emptied
// before the command runs, and may be a device (NUL, PRN, CON). Without one, the output goes
// on the screen grid. Everything between the command word and the redirection, leading and
// trailing blanks left out, is one file pattern, whatever characters it holds; DIR
// takes no switches. A pattern without a dot matches its name with any extension (MAIN is
// MAIN.*), one that ends in a dot names without an extension (*.). The listing counts every entry
// it shows, directories included, in its "file(s)" line, as the old DIR did. A file pattern whose
// directory does not exist (or names another drive) is the run-time error "Path not found" naming
// the whole file pattern, raised after the redirection's file was made.
#pragma once

#include <string_view>

namespace CommandShell {

// Runs one command line and returns when it has finished. Its output goes where the line's
// ">" redirection sends it. Any command but DIR answers "Bad command or file name".
void run(std::string_view commandLine);

} // namespace CommandShell
