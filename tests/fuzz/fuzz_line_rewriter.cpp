// Line rewriting against a plain model: one line through the matcher and the rewriter, with
// a typed replacement (every occurrence that was in the line replaced once, left to right,
// the search resuming after the inserted text) or a replacement text (its non-empty lines
// behind the line's indentation). The new text must hold exactly the model's lines, and
// the match, its position and the changed flag must agree with it. Every line written gets
// the line's own end; a block replacing a line without one is separated by CR LF (the line
// is the file's first, so the file has no other end) and ends without one.
//
// Input: a flags byte (bit 0: exact case, bit 1: replacement text, bits 2 and 3: the line's
// end, CR LF, LF, CR or none), the search string's
// length, then the replacement (typed: a length byte and its bytes; text: a count byte and
// for each line a length byte and its bytes), then the search string, then the line.
#include "FuzzScratch.h"

#include "files/Files.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/FileRewrite.h"
#include "replace/LineRewriter.h"
#include "replace/ReplacementText.h"
#include "text/HitList.h"
#include "text/LineMatcher.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    // Bytes for a line: the reader never hands on a carriage return or a line feed.
    std::string take(std::size_t count) {
        std::string text;
        while (count-- > 0 && at < size) {
            const char c = static_cast<char>(data[at++]);
            if (c != '\r' && c != '\n') {
                text += c;
            }
        }
        return text;
    }
};

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The first occurrence of search in line at position from (counted from 1) or later; 0 for
// none.
std::size_t find(const std::string& line, const std::string& search, bool exact, std::size_t from) {
    const std::string compared = exact ? line : upper(line);
    const std::string wanted = exact ? search : upper(search);
    for (std::size_t p = from; p + wanted.size() <= compared.size() + 1; ++p) {
        if (compared.compare(p - 1, wanted.size(), wanted) == 0) {
            return p;
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("line-rewriter");
    Input input{data, size};
    const std::uint8_t flags = input.next();
    const bool exact = (flags & 1) != 0;
    const bool fromFile = (flags & 2) != 0;
    constexpr std::string_view ends[4] = {"\r\n", "\n", "\r", ""};
    const std::string lineEnd(ends[(flags >> 2) & 3]);
    const std::size_t searchLength = input.next() % 40 + 1;

    std::vector<std::string> replacement;
    if (fromFile) {
        const int count = input.next() % ReplacementText::maxLines + 1;
        for (int k = 0; k < count; ++k) {
            replacement.push_back(input.take(input.next() % 48));
        }
    } else {
        replacement.push_back(input.take(input.next() % 40 + 1));
        if (replacement[0].empty()) {
            return 0; // an empty answer is a search only, which rewrites nothing
        }
    }
    const std::string search = input.take(searchLength);
    if (search.empty()) {
        return 0;
    }
    const std::string line = input.take(size);

    // The model.
    const bool examined = line.size() + 2 >= search.size();
    const std::size_t first = examined ? find(line, search, exact, 1) : 0;
    std::string expected;
    if (first == 0) {
        expected = line + lineEnd;
    } else if (fromFile) {
        const std::string indentation = line.substr(0, line.find_first_not_of(' '));
        const std::string separator = lineEnd.empty() ? "\r\n" : lineEnd;
        for (const std::string& text : replacement) {
            if (!text.empty()) {
                expected += indentation + text + separator;
            }
        }
        if (!expected.empty() && lineEnd.empty()) {
            expected.resize(expected.size() - separator.size());
        }
    } else {
        const std::string& typed = replacement[0];
        std::string current = line;
        std::size_t p = first;
        while (p != 0) {
            current = current.substr(0, p - 1) + typed + current.substr(p - 1 + search.size());
            p = find(current, search, exact, p + typed.size());
        }
        expected = current + lineEnd;
    }

    // The system.
    SearchJob searchJob;
    searchJob.searchText = search;
    searchJob.exactCase = exact ? CaseRule::exact : CaseRule::ignored;
    searchJob.keepBackups = BackupRule::none;
    searchJob.replacementLineCount = static_cast<int>(replacement.size());
    searchJob.replacing = !replacement.empty();
    searchJob.replacement = Replacement{replacement, fromFile};
    const LineMatcher::SearchString prepared = LineMatcher::prepare(search, searchJob.exactCase);
    Match match;
    bool changed = false;
    // Every input is a run of its own, with a rewrite of its own.
    FileRewrite rewrite;
    try {
        rewrite.begin(searchJob, "LINE.TXT");
        match = LineMatcher::examineLine(prepared, line);
        // The occurrences, each search resumed after the one before, as the run finds them.
        std::vector<long long> occurrences;
        for (long long at = match.position; at != 0;
             at = LineMatcher::findFrom(prepared, line,
                                        at + static_cast<long long>(search.size()))) {
            occurrences.push_back(at);
        }
        LineRewriter::FileState rewriting;
        changed = LineRewriter::passLine(searchJob.replacement, search.size(), rewriting,
                                         Line{line, lineEnd, 1}, occurrences, rewrite);
        // Committed as changed whatever the line did, so that LINE.TXT holds what was written.
        RunFile file;
        file.fileName = "LINE.TXT";
        file.fileChanged = true;
        (void)rewrite.commit(file);
    } catch (const RunError::Failure& failure) {
        FuzzScratch::fail("run-time error while rewriting one line: " + RunError::message(failure));
    }
    const std::string written = FuzzScratch::readFile("LINE.TXT");

    if (match.found != (first != 0) ||
        (first != 0 && match.position != static_cast<long long>(first))) {
        FuzzScratch::fail("match or its position differs from the model");
    }
    if (changed != (first != 0)) {
        FuzzScratch::fail("changed flag or hit differs from the match");
    }
    if (written != expected) {
        FuzzScratch::fail("the new text holds [" + written + "], model [" + expected + "]");
    }
    return 0;
}
