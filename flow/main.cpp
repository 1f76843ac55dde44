// Scrivora's entry: the main form, then the search run; every run-time error ends here with
// the terminal given back and one line on standard error. --undo takes back the last
// replacement run without the form.
#include "flow/CommandLine.h"
#include "flow/MainForm.h"
#include "flow/SearchRun.h"
#include "flow/Undo.h"
#include "host/Console.h"
#include "host/Printer.h"
#include "host/RunError.h"
#include "host/TerminalConsole.h"
#include "job/SearchJob.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // --help, --version and bad arguments are answered before the terminal is touched.
    const CommandLine::Parsed arguments =
        CommandLine::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (arguments.request == CommandLine::Request::undo) {
        return Undo::run(stdout, stderr);
    }
    if (arguments.request != CommandLine::Request::run) {
        return CommandLine::answer(arguments, stdout, stderr);
    }
    // The program's one print job: what the run prints, handed to the spooler at its end.
    Printer::Job printJob;
    // The screen the form, the run and the CON device write on, and the terminal showing it.
    Console screen;
    TerminalConsole terminal(screen);
    try {
        terminal.open();
        SearchRun::Outcome outcome;
        // The form's settings file is closed with the form, before the run lists the directory.
        if (const std::optional<SearchJob> job = MainForm::run(screen)) {
            outcome = SearchRun::run(*job, printJob, screen);
        }
        printJob.submit();
        terminal.close();
        for (const std::string& name : outcome.linkedOutside) {
            std::fprintf(stderr, "scrivora: Not replaced: %s: linked outside the files searched\n",
                         RunError::escaped(name).c_str());
        }
        for (const SearchRun::Outcome::Interrupted& one : outcome.interrupted) {
            std::fprintf(stderr,
                         "scrivora: %s changed after an interrupted rewrite; its old text is in "
                         "%s\n",
                         RunError::escaped(one.fileName).c_str(),
                         RunError::escaped(one.oldText).c_str());
        }
        for (const FileList::NotSearched& one : outcome.notSearched) {
            std::fprintf(stderr, "scrivora: Not searched: %s: %s\n",
                         RunError::escaped(one.name).c_str(), std::strerror(one.errorNumber));
        }
        return outcome.linkedOutside.empty() && outcome.interrupted.empty() &&
                       outcome.notSearched.empty()
                   ? 0
                   : 1;
    } catch (const RunError::Failure& failure) {
        // What was printed before the failure is still handed to the spooler; a second
        // failure there cannot be reported any better than the first.
        try {
            printJob.submit();
        } catch (const RunError::Failure&) {
        }
        terminal.close();
        std::fprintf(stderr, "scrivora: %s\n", RunError::message(failure).c_str());
        return 1;
    }
}
