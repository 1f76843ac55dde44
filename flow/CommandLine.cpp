/*
 * Turns the argument list into one request and answers those that need no form. parse returns at
 * the first argument that decides, so what follows it is not looked at; an empty list is a run.
 * Its result goes to answer, which writes the complaint to err or the requested text to out and
 * returns the exit status. What came from the command line is escaped on its way into a complaint,
 * so answer can print it as it is.
 */
#include "flow/CommandLine.h"

#include "Version.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: scrivora [--help | --version | --undo]\n"
    "Search a set of text files for a string, write a cross-reference report of the\n"
    "numbers of the lines that contain it and, on request, replace it in every file.\n"
    "\n"
    "Everything is asked on one full-screen form, in a terminal of at least 80 columns\n"
    "by 24 rows; the program takes no other arguments. Its settings (colour, default\n"
    "files, default output) are read from orv.cfg in the current directory when\n"
    "there is one, else from $XDG_CONFIG_HOME/scrivora/orv.cfg (by default\n"
    "~/.config/scrivora/orv.cfg); starting the program creates no settings file.\n"
    "\n"
    "Files are given by a wildcard (*.c, src/*.h, MAIN) matched against their names\n"
    "on disk without regard to case, and are shown and reported under those names.\n"
    "A ** walks the tree below (**/*.c), skipping links, hidden, git-ignored names.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --undo     undo the last replacement run started in this directory\n"
    "\n"
    "Exit status: 0 when all went well, 1 after a run-time error, a file not replaced\n"
    "or restored or a directory not searched (see stderr), 2 for a bad argument.\n"
    "\n"
    "The form, its keys and files are described in the manual page: man scrivora\n";

// An argument as the error line shows it: bytes that are not printable ASCII are escaped,
// so that nothing typed on the command line reaches the terminal raw.
std::string shown(std::string_view argument) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : argument) {
        // Where char is signed, a byte such as 0xe9 would be negative, and the shift below would
        // index before digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else if (byte == '\\') {
            // Doubled, so that a typed \x1b, shown as \\x1b, can't be taken for the escape byte,
            // shown as \x1b.
            text += "\\\\";
        } else {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        }
    }
    return text;
}

// True when argument is name or an unambiguous beginning of it ("--h" for "--help").
bool abbreviates(std::string_view argument, std::string_view name) {
    // More than the two dashes are needed, since "--" begins all three names. One letter is
    // enough, as the names differ in their first.
    return argument.size() > 2 && name.starts_with(argument);
}

CommandLine::Parsed bad(std::string complaint) {
    return {CommandLine::Request::bad, std::move(complaint)};
}

} // namespace

namespace CommandLine {

Parsed parse(const std::vector<std::string>& arguments) {
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        const std::string_view text = argument;
        // After "--" even "--help" is an operand, and a lone "-" or an empty argument is one
        // anywhere.
        if (optionsEnded || text == "-" || !text.starts_with('-')) {
            return bad("unexpected argument '" + shown(text) + "'");
        }
        if (text == "--") {
            optionsEnded = true;
            continue;
        }
        if (text.starts_with("--")) {
            // Without a "=" find gives npos and the name is the whole text. For "--he=x" the name
            // is "--he", shorter than the text, so it is refused below as "--help" given an
            // argument.
            const std::string_view name = text.substr(0, text.find('='));
            const bool help = abbreviates(name, "--help");
            const bool version = abbreviates(name, "--version");
            const bool undo = abbreviates(name, "--undo");
            if (!help && !version && !undo) {
                return bad("unrecognized option '" + shown(text) + "'");
            }
            const char* const full = help ? "--help" : version ? "--version" : "--undo";
            if (name.size() != text.size()) {
                return bad("option '" + std::string(full) + "' doesn't allow an argument");
            }
            return {help ? Request::help : version ? Request::version : Request::undo, {}};
        }
        // Only the first letter is named: "-xyz" complains of 'x'. There is one, as a lone "-"
        // went out above.
        return bad("invalid option -- '" + shown(text.substr(1, 1)) + "'");
    }
    // No argument, or just "--": the default request, a run.
    return {};
}

int answer(const Parsed& parsed, std::FILE* out, std::FILE* err) {
    if (parsed.request == Request::bad) {
        std::fprintf(err, "scrivora: %s (see scrivora --help)\n", parsed.complaint.c_str());
        return 2;
    }
    if (parsed.request == Request::help) {
        std::fwrite(usage.data(), 1, usage.size(), out);
    } else if (parsed.request == Request::version) {
        std::fputs("scrivora " SCRIVORA_VERSION "\n", out);
    }
    // A full disk or a closed pipe must not pass for an answer given.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "scrivora: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace CommandLine
