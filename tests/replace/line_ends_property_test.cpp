// Generated files that mix every line end (CR LF, LF, CR), with or without a final one and
// with or without a Ctrl-Z tail in the short record, taken through a whole replacement run
// of one file: without a hit the file stays as it is and nothing is left beside it;
// with one the file equals what a plain model of the replacement makes of its lines. The
// files are built from their lines, so the model never has to read them back.
#include "RewriteHarness.h"
#include "support/Seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace RewriteHarness;

struct GeneratedLine {
    std::string text;
    std::string end;
};

struct GeneratedFile {
    std::vector<GeneratedLine> lines;
    std::string tail;

    std::string bytes() const {
        std::string all;
        for (const GeneratedLine& line : lines) {
            all += line.text + line.end;
        }
        return all + tail;
    }
};

const std::string search = "OLD";

GeneratedFile generate(std::mt19937& random, bool withHits) {
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const char* words[] = {"x",     "old", "OL",       "D",      "  ", "\t",
                           "count", "==",  "\xc3\xa9", "OLDOLD", "O",  "LD"};
    const char* ends[] = {"\r\n", "\n", "\r"};
    GeneratedFile file;
    const int lineCount = static_cast<int>(random() % 60);
    for (int k = 0; k < lineCount; ++k) {
        GeneratedLine line;
        if (chance(20)) {
            line.text.assign(random() % 4, ' ');
        }
        const int wordCount =
            chance(3) ? 400 + static_cast<int>(random() % 300) : static_cast<int>(random() % 12);
        for (int w = 0; w < wordCount; ++w) {
            line.text += withHits && chance(8) ? search : words[random() % std::size(words)];
        }
        line.end = ends[random() % 3];
        // An empty line ended by LF right after a CR would make the two one CR LF end.
        if (!file.lines.empty() && file.lines.back().end == "\r" && line.text.empty() &&
            line.end == "\n") {
            line.end = "\r\n";
        }
        file.lines.push_back(line);
    }
    if (!file.lines.empty() && chance(40)) {
        // The last line without an end; an empty one would be no line at all.
        if (file.lines.back().text.empty()) {
            file.lines.back().text = "z";
        }
        file.lines.back().end.clear();
    }
    if (chance(40)) {
        std::string tail = "\x1a";
        const int tailLength = static_cast<int>(random() % 40);
        for (int k = 0; k < tailLength; ++k) {
            tail += "OLD\r\n\x1a\nq"[random() % 9];
        }
        // The tail counts only in the short record: it must start there.
        std::size_t textSize = file.bytes().size();
        if (textSize % 1024 + tail.size() < 1024) {
            file.tail = tail;
        }
    }
    return file;
}

// Every occurrence replaced, left to right, none overlapping.
std::string replaceAll(const std::string& text, const std::string& replacement) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(search, from)) != std::string::npos;
         from = at + search.size()) {
        result += text.substr(from, at - from) + replacement;
    }
    return result + text.substr(from);
}

// The file after a typed replacement, or after a block that replaces each matching line.
std::string modelAfter(const GeneratedFile& file, const std::string& typed,
                       const std::vector<std::string>& block) {
    std::string firstEnd = "\r\n";
    for (const GeneratedLine& line : file.lines) {
        if (!line.end.empty()) {
            firstEnd = line.end;
            break;
        }
    }
    std::string result;
    for (const GeneratedLine& line : file.lines) {
        if (line.text.find(search) == std::string::npos) {
            result += line.text + line.end;
        } else if (block.empty()) {
            result += replaceAll(line.text, typed) + line.end;
        } else {
            const std::string indentation = line.text.substr(0, line.text.find_first_not_of(' '));
            std::vector<std::string> written;
            for (const std::string& blockLine : block) {
                if (!blockLine.empty()) {
                    written.push_back(indentation + blockLine);
                }
            }
            for (std::size_t k = 0; k < written.size(); ++k) {
                result +=
                    written[k] + (k + 1 < written.size() && line.end.empty() ? firstEnd : line.end);
            }
        }
    }
    return result + file.tail;
}

TEST(LineEndsProperty, RewriteKeepsEveryByteButTheReplacedText) {
    std::mt19937 random(Seed::fromEnvironment("RewriteKeepsEveryByteButTheReplacedText", 4711));
    const std::vector<std::string> block = {"BLOCK 1", "", "  BLOCK 2"};
    for (int round = 0; round < 300; ++round) {
        const bool withHits = round % 3 != 0;
        const bool byBlock = round % 4 == 1;
        const GeneratedFile file = generate(random, withHits);
        const std::string bytes = file.bytes();
        SCOPED_TRACE("round " + std::to_string(round) + (byBlock ? ", block" : ", typed"));
        WorkDirectory work;
        writeBytes(work.at("F.TXT"), bytes);
        SearchJob job =
            byBlock ? textJob(search, 'Y', block, 'N') : typedJob(search, 'Y', "NEW", 'N');
        work.openReport(job);
        work.processFile(job, "F", "TXT");
        const bool hit =
            bytes.substr(0, bytes.size() - file.tail.size()).find(search) != std::string::npos;
        // A zero byte anywhere, the tail included, says the file is no text: the run reports
        // it but never rewrites it. No other file is ever left beside it.
        if (bytes.find('\0') != std::string::npos || !hit) {
            ASSERT_EQ(readBytes(work.at("F.TXT")), bytes);
        } else {
            const std::string expected =
                modelAfter(file, "NEW", byBlock ? block : std::vector<std::string>{});
            ASSERT_EQ(readBytes(work.at("F.TXT")), expected);
        }
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2)
            << "F.TXT and the report only";
    }
}

} // namespace
