// The command interpreter: a small one of our own that understands the command lines the
// system builds ("dir SPEC > FILE") and never starts another program.
#pragma once

#include <string_view>

namespace CommandShell {

// Runs one command line and returns when it has finished. Its output goes where the line's
// ">" redirection sends it. Any command but DIR answers "Bad command or file name".
void run(std::string_view commandLine);

} // namespace CommandShell
