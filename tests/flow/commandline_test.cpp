// The arguments: what each asks for, and what the answer writes and returns.
#include "flow/CommandLine.h"

#include "Version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using CommandLine::Request;

// Only parse() runs here, so nothing is printed; an accepted list has to leave the complaint
// empty, and a refused one gives the exact text.
TEST(CommandLine, EachArgumentListAsksForWhatGnuProgramsWouldDo) {
    struct Case {
        std::vector<std::string> arguments;
        Request request;
        std::string complaint;
    };
    // An option may be cut short, so "--he" is help, but "--helpme" is refused, and a complaint
    // names the option in full: "--ver=1" is answered with '--version'. The first argument that
    // decides ends the matter: "--help" before "--bogus" is help, the other way round is bad.
    // After "--" even "--help" is a plain argument. Bytes that could disturb a terminal come back
    // escaped: the byte 1b as \x1b, a backslash doubled, and of a two-byte letter after "-" just
    // its first byte, \xc3.
    const Case cases[] = {
        {{}, Request::run, ""},
        {{"--"}, Request::run, ""},
        {{"--help"}, Request::help, ""},
        {{"--he"}, Request::help, ""},
        {{"--version"}, Request::version, ""},
        {{"--v"}, Request::version, ""},
        {{"--undo"}, Request::undo, ""},
        {{"--u"}, Request::undo, ""},
        {{"--undo", "--help"}, Request::undo, ""},
        {{"--undo=all"}, Request::bad, "option '--undo' doesn't allow an argument"},
        {{"--version", "--help"}, Request::version, ""},
        {{"--help", "--bogus"}, Request::help, ""},
        {{"--bogus", "--help"}, Request::bad, "unrecognized option '--bogus'"},
        {{"--helpme"}, Request::bad, "unrecognized option '--helpme'"},
        {{"--help=yes"}, Request::bad, "option '--help' doesn't allow an argument"},
        {{"--ver=1"}, Request::bad, "option '--version' doesn't allow an argument"},
        {{"-h"}, Request::bad, "invalid option -- 'h'"},
        {{"-"}, Request::bad, "unexpected argument '-'"},
        {{"*.BAS"}, Request::bad, "unexpected argument '*.BAS'"},
        {{"--", "--help"}, Request::bad, "unexpected argument '--help'"},
        {{"a\x1b[2Jb\\"}, Request::bad, "unexpected argument 'a\\x1b[2Jb\\\\'"},
        {{"-\xc3\xa9"}, Request::bad, "invalid option -- '\\xc3'"},
    };
    for (const Case& c : cases) {
        // The brackets keep an empty list, and where one argument ends, readable in a failure's
        // trace.
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += "[" + argument + "]";
        }
        SCOPED_TRACE(shown);
        const CommandLine::Parsed parsed = CommandLine::parse(c.arguments);
        EXPECT_EQ(parsed.request, c.request);
        EXPECT_EQ(parsed.complaint, c.complaint);
    }
}

// What answer() wrote to a stream, read back from the temporary file behind it.
std::string contents(std::FILE* file) {
    // The stream stands at its end after the writing, and C requires a repositioning between
    // writing and reading.
    std::rewind(file);
    std::string text;
    // An int, since a char could not tell the byte ff from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

struct Answer {
    int status;
    std::string out, err;
};

Answer answerFor(const std::vector<std::string>& arguments) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = CommandLine::answer(CommandLine::parse(arguments), out, err);
    // Both texts are read before the closes below, because a tmpfile() is deleted when it is
    // closed.
    Answer answer{status, contents(out), contents(err)};
    std::fclose(out);
    std::fclose(err);
    return answer;
}

TEST(CommandLine, AnswersGoToTheirStreamWithTheirStatus) {
    const Answer version = answerFor({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "scrivora " SCRIVORA_VERSION "\n");
    EXPECT_EQ(version.err, "");

    const Answer help = answerFor({"--help"});
    EXPECT_EQ(help.status, 0);
    // The usage line is pinned exactly; the rest of the help is only searched for key phrases, so
    // its wording can change.
    EXPECT_TRUE(help.out.starts_with("Usage: scrivora [--help | --version | --undo]\n"))
        << help.out;
    EXPECT_NE(help.out.find("orv.cfg"), std::string::npos);
    EXPECT_NE(help.out.find("$XDG_CONFIG_HOME/scrivora/orv.cfg"), std::string::npos);
    EXPECT_NE(help.out.find("by 24 rows"), std::string::npos);
    EXPECT_NE(help.out.find("man scrivora"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Answer bad = answerFor({"-x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "scrivora: invalid option -- 'x' (see scrivora --help)\n");
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenIsAFailure) {
    // This device opens normally but fails writes with "no space". With a buffered stream that may
    // show only at a flush, so answer() has to learn of it before it returns, not at the fclose
    // below.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(CommandLine::answer(CommandLine::parse({"--help"}), full, err), 1);
    EXPECT_EQ(contents(err), "scrivora: write error: No space left on device\n");
    std::fclose(full);
    std::fclose(err);
}

} // namespace
