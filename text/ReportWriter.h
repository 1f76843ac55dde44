// The cross-reference report: a file header and continuous lines in file mode, or pages
// with page headers and form feeds on the printer channel.
#pragma once

#include "job/SearchJob.h"
#include "text/LineMatcher.h"

#include <string>
#include <string_view>

namespace ReportWriter {

// A printer page is ejected once it holds more than pageLimit lines, its header's
// pageHeaderLength lines included; the header's date and time start in dateColumn.
constexpr int pageLimit = 62;
constexpr int pageHeaderLength = 8;
constexpr int dateColumn = 70;

// Opens the report for the job (its target, mode and file specification) and writes its
// first header, with the search string as typed; later page headers show it as compared.
void openReport(const SearchJob& job, const LineMatcher::SearchString& search);

// Puts one line in the report.
void writeLine(std::string_view text);

// Prints the page header (printer mode) naming searchText, and sets the page's line count
// to 8.
void printPageHeader(const std::string& searchText);

// Closes the report; in printer mode prints the form feed that ejects the last page.
void finishReport();

// Lines on the current printer page, header included.
int pageLineCount();

// Back to the state before a run.
void reset();

} // namespace ReportWriter
