/*
 * Opens a listed file, passes over it if it is not a plain file or was read before, and otherwise
 * sends the numbers of its matching lines to the sink.
 */
#include "flow/FileSearch.h"

#include "host/DirectoryListing.h"

namespace FileSearch {

using Kind = DirectoryListing::EntryKind;

bool mayOpen(const FileList::ListedFile& listed) {
    if (listed.kind == Kind::link) {
        // The listing tells only that it is a link; the status shows what it reaches.
        return Files::statusOfPath(listed.hostPath).kind == Files::Kind::file;
    }
    return listed.kind == Kind::file;
}

void searchListed(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                  FilesSeen& seen, HitSink& sink, const FileList::ListedFile& listed,
                  const RunFile& file) {
    if (!mayOpen(listed)) {
        return;
    }
    const Files::Status status = reader.openListed(listed.hostPath, file.fileName);
    // Asked of the opened file, as the name may have changed hands since the listing.
    if (status.kind != Files::Kind::file) {
        return;
    }
    if (seen.readBefore(status)) {
        reader.passOver();
        return;
    }
    searchOpened(search, reader, sink, file);
}

void searchOpened(const LineMatcher::SearchString& search, LineReader::Reader& reader,
                  HitSink& sink, const RunFile& file) {
    sink.begin(file.fileName);
    reader.searchOpened(
        [&](const Line& line) {
            // The candidate test below works on bytes; a line counts only when examineLine finds
            // the string.
            if (LineMatcher::examineLine(search, line.text).found) {
                sink.hit(line.number);
            }
            return Next::proceed;
        },
        [&](std::string_view bytes) { return LineMatcher::findCandidate(search, bytes); });
    sink.end();
}

} // namespace FileSearch
