// The program's arguments: it takes none but --help and --version, which answer on standard
// output without drawing anything, and --undo, which takes back the last replacement run
// without the form; any other argument is refused with one line on standard error and
// status 2, before the terminal is touched.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CommandLine {

enum class Request { run, help, version, undo, bad };

struct Parsed {
    Request request = Request::run;
    // For a bad request, what is wrong with which argument, as the error line says it.
    std::string complaint;
};

// Decides what the arguments (without the program name) ask for. Options are taken in
// order, as GNU programs take them: the first --help, --version or --undo answers; an unknown
// option or any operand before it is refused. A long option may be shortened ("--ver"),
// and "--" ends the options.
Parsed parse(const std::vector<std::string>& arguments);

// Answers a request that is not a run: the usage or the version on out, or the complaint on
// err. Returns the exit status: 0, 2 for a bad argument, 1 when out could not be written.
int answer(const Parsed& parsed, std::FILE* out, std::FILE* err);

} // namespace CommandLine
