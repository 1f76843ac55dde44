// The report goes to one of two channels, chosen by searchJob.printerMode: the file channel
// (outputTarget, reopened for appending for every report line, so that every line but the
// last is closed into the file at any moment) or the printer channel, counted in pages.
#include "text/ReportWriter.h"

#include "job/SearchJob.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HostText.h"
#include "platform/Printer.h"

#include <string>

namespace ReportWriter {

namespace {

const std::string rule(79, '=');
const std::string title = "Scrivora";
int pageLines = 0;

using Emit = void (*)(std::string_view text);

// Writes one line of the file header into the report file.
void emitFileLine(std::string_view text) {
    Files::writeTextLine(Files::reportFile, text);
}

// Writes text with the stamp (a date or a time) from the date column on; a text that
// already reaches past the column before it gets the stamp on a line of its own. The text
// is in the host's character set, so columns are counted in its characters.
void emitStamped(Emit emit, std::string text, const std::string& stamp) {
    const auto before = static_cast<std::size_t>(dateColumn - 1);
    const std::size_t columns = HostText::characterCount(text);
    if (columns > before) {
        emit(text);
        text.assign(before, ' ');
    } else {
        text.append(before - columns, ' ');
    }
    text += stamp;
    emit(text);
}

// The two lines that say what was searched for and where, stamped with the date and time.
void emitSearchLines(Emit emit) {
    emitStamped(emit, "Search for: " + searchJob.searchText, Clock::date());
    emitStamped(emit, "     Files: " + searchJob.fileSpec, Clock::time());
}

} // namespace

void openReport() {
    pageLines = 0;
    if (searchJob.printerMode) {
        Printer::nameDevice(searchJob.outputTarget);
        printPageHeader();
        return;
    }
    Files::openOutput(Files::reportFile, searchJob.outputTarget);
    emitFileLine(title);
    emitFileLine(" ");
    emitSearchLines(emitFileLine);
    emitFileLine(rule);
    emitFileLine(" ");
}

void writeLine(std::string_view text) {
    if (!searchJob.printerMode) {
        Files::close(Files::reportFile);
        Files::openAppend(Files::reportFile, searchJob.outputTarget);
        Files::writeTextLine(Files::reportFile, text);
        return;
    }
    Printer::printLine(text);
    ++pageLines;
    if (pageLines > pageLimit) {
        Printer::printLine("\f");
        printPageHeader();
    }
}

void printPageHeader() {
    Printer::printLine("");
    Printer::printLine(title);
    Printer::printLine("");
    Printer::printLine(rule);
    emitSearchLines(Printer::printLine);
    Printer::printLine(rule);
    Printer::printLine("");
    pageLines = pageHeaderLength;
}

void finishReport() {
    Files::closeAll();
    if (searchJob.printerMode) {
        Printer::printLine("\f");
    }
}

int pageLineCount() {
    return pageLines;
}

void reset() {
    pageLines = 0;
}

} // namespace ReportWriter
