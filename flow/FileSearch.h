// The search of one listed file: opened once, what the open reached told by the opened file
// itself, and each line that holds the search string handed to the hit sink.
#pragma once

#include "flow/FileList.h"
#include "flow/FilesSeen.h"
#include "job/SearchJob.h"
#include "text/HitSink.h"
#include "text/LineMatcher.h"
#include "text/LineReader.h"

namespace FileSearch {

// True when a listed entry is one a search opens: a file, or a link that reaches one. A
// directory, FIFO, socket or device is never opened, nor is a link to one.
bool mayOpen(const FileList::ListedFile& listed);

// Searches the listed file unless it is no file to read or one read before (seen); its hits
// go to sink, begun and ended around the file.
void searchListed(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                  FilesSeen& seen, HitSink& sink, const FileList::ListedFile& listed,
                  const RunFile& file);

// The same for the file reader has open already (openListed), its checks made.
void searchOpened(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                  HitSink& sink, const RunFile& file);

} // namespace FileSearch
