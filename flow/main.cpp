// Scrivora's entry: the main form, then the search run; every run-time error ends here with
// the terminal given back and one line on standard error.
#include "flow/MainForm.h"
#include "flow/SearchRun.h"
#include "platform/Files.h"
#include "platform/Printer.h"
#include "platform/RunError.h"
#include "platform/TerminalConsole.h"

#include <cstdio>

int main() {
    try {
        TerminalConsole::open();
        if (MainForm::run()) {
            SearchRun::run();
        }
        Files::closeAll();
        Printer::submit();
        TerminalConsole::close();
        return 0;
    } catch (const RunError::Failure& failure) {
        // What was printed before the failure is still handed to the spooler; a second
        // failure there cannot be reported any better than the first.
        try {
            Files::closeAll();
            Printer::submit();
        } catch (const RunError::Failure&) {
        }
        TerminalConsole::close();
        std::fprintf(stderr, "scrivora: %s\n", RunError::escaped(failure.message).c_str());
        return 1;
    }
}
