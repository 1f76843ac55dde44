/*
 * Turns a screen into a grid of cells, writes and reads that grid as text, and reports where two
 * grids differ. matches() is the main path: it either writes render()'s text to the fixture, or
 * has load() read the fixture through parse() and passes both pictures to compare(). render() and
 * parse() must change together, since one reads back what the other wrote. Problems with a fixture
 * come back as gtest results with a message. Rows and columns count from 1 in calls and messages,
 * but from 0 in the cells array.
 */
#include "support/ScreenPicture.h"

#include "host/Console.h"
#include "rules/Cp437.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace ScreenPicture {
namespace {

// Indexed by colour value when writing. parse() accepts capital letters as well, but render()
// writes these small ones.
const char* const digits = "0123456789abcdef";

// Splits text into lines, dropping the line ends (a carriage return before one too).
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line end at the very end of the text adds no empty line: "a\n" gives one line, and
    // "a\r\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Decodes UTF-8; a malformed byte stands for itself so that it shows up as a difference.
std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length of the sequence. 0 marks a byte that
        // can't start one, such as a stray continuation byte.
        int length = byte < 0x80         ? 1
                     : (byte >> 5) == 6  ? 2
                     : (byte >> 4) == 14 ? 3
                     : (byte >> 3) == 30 ? 4
                                         : 0;
        if (length == 0 || i + length > text.size()) {
            out += static_cast<char32_t>(byte);
            ++i;
            continue;
        }
        // The mask strips the length bits. For C3 A9 the length is 2, so 0xC3 & 0x1F leaves 3, and
        // (3 << 6) | 0x29 makes U+00E9.
        char32_t codePoint = length == 1 ? byte : byte & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Only the first byte is given up. Decoding resumes at the next one, so a good
            // character after a broken sequence isn't swallowed.
            out += static_cast<char32_t>(byte);
            ++i;
            continue;
        }
        out += codePoint;
        i += length;
    }
    return out;
}

// describeRow() takes a pointer to a function of picture and row. Default arguments aren't part of
// a function's type, so rowText() can't be passed there directly.
std::string textRow(const Picture& picture, int row) {
    return rowText(picture, row, 1, columns);
}

std::string colourRow(const Picture& picture, int row, bool foreground) {
    std::string line;
    for (const Cell& cell : picture.cells[row - 1]) {
        // The mask keeps the index inside the sixteen digits whatever the cell holds.
        line += digits[(foreground ? cell.foreground : cell.background) & 15];
    }
    return line;
}

// A line with a caret under every column where the two rows differ.
std::string markers(const Picture& expected, const Picture& actual, int row,
                    bool (*differs)(const Cell&, const Cell&)) {
    std::string line;
    for (int column = 1; column <= columns; ++column) {
        line += differs(expected.cells[row - 1][column - 1], actual.cells[row - 1][column - 1])
                    ? '^'
                    : ' ';
    }
    // Only blanks at the end go; those before a caret keep it under its column.
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// These three share one signature so that compare() can use them to find a difference and
// markers() to point at it.
bool textDiffers(const Cell& a, const Cell& b) {
    return a.character != b.character;
}
bool foregroundDiffers(const Cell& a, const Cell& b) {
    return a.foreground != b.foreground;
}
bool backgroundDiffers(const Cell& a, const Cell& b) {
    return a.background != b.background;
}

// differs and show must concern the same property, or the carets point at columns that look equal.
// The blank prefix of the marker line is as wide as "  expected |", which lines the carets up with
// the rows above.
void describeRow(std::ostringstream& out, const Picture& expected, const Picture& actual, int row,
                 const char* what, bool (*differs)(const Cell&, const Cell&),
                 std::string (*show)(const Picture&, int)) {
    out << "row " << row << ", " << what << ":\n"
        << "  expected |" << show(expected, row) << "|\n"
        << "  actual   |" << show(actual, row) << "|\n"
        << "            " << markers(expected, actual, row, differs) << "\n";
}

bool updating() {
    const char* value = std::getenv("SCRIVORA_UPDATE_PICTURES");
    // Just the value "1" turns updating on; with "0", "true" or an empty value the tests compare
    // as usual.
    return value != nullptr && std::string_view(value) == "1";
}

// The comment lines at the top of an existing fixture, kept when it is rewritten.
std::string leadingComments(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string comments;
    std::string line;
    // Reading stops at the first line that doesn't begin with #, so a # inside the text block
    // isn't taken for a comment. A fixture that doesn't exist yet gives "".
    while (std::getline(in, line) && !line.empty() && line[0] == '#') {
        comments += line + "\n";
    }
    return comments;
}

} // namespace

// The reverse of decodeUtf8(): six bits go into each following byte and the rest into the first.
// The full block U+2588 becomes E2 96 88.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

Picture fromConsole(const Console& screen) {
    Picture picture;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Console::Cell& cell = screen.cellAt(row, column);
            // Characters are stored as Unicode, not as console bytes, so a console picture can be
            // compared with a fixture, which holds UTF-8.
            picture.cells[row - 1][column - 1] =
                Cell{Cp437::toUnicode(cell.character), cell.foreground, cell.background};
        }
    }
    return picture;
}

std::string render(const Picture& picture) {
    std::string out = "text\n";
    for (int row = 1; row <= rows; ++row) {
        std::string line = textRow(picture, row);
        // parse() pads short text rows with blanks again, so nothing is lost here. The colour rows
        // below must keep all their digits.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    out += "foreground\n";
    for (int row = 1; row <= rows; ++row) {
        out += colourRow(picture, row, true) + "\n";
    }
    out += "background\n";
    for (int row = 1; row <= rows; ++row) {
        out += colourRow(picture, row, false) + "\n";
    }
    return out;
}

::testing::AssertionResult parse(std::string_view text, Picture& picture) {
    // The picture is filled while reading, so after a failure it may hold the rows read so far.
    // shownRows isn't touched.
    std::vector<std::string> lines = splitLines(text);
    std::size_t next = 0;
    while (next < lines.size() && !lines[next].empty() && lines[next][0] == '#') {
        ++next;
    }
    // Moves past the heading only when it matches, so on failure the message still gives the
    // number of the offending line.
    auto expectHeading = [&](const char* heading) {
        if (next >= lines.size() || lines[next] != heading) {
            return ::testing::AssertionFailure()
                   << "picture line " << next + 1 << ": expected the heading \"" << heading << "\"";
        }
        ++next;
        return ::testing::AssertionSuccess();
    };
    if (auto heading = expectHeading("text"); !heading) {
        return heading;
    }
    for (int row = 1; row <= rows; ++row, ++next) {
        if (next >= lines.size()) {
            return ::testing::AssertionFailure() << "picture ends in text row " << row;
        }
        // The width is checked after decoding, because a box-drawing character is one column but
        // three bytes.
        std::u32string characters = decodeUtf8(lines[next]);
        if (characters.size() > static_cast<std::size_t>(columns)) {
            return ::testing::AssertionFailure()
                   << "picture line " << next + 1 << ": text row " << row << " is longer than "
                   << columns << " characters";
        }
        characters.resize(columns, U' ');
        for (int column = 1; column <= columns; ++column) {
            picture.cells[row - 1][column - 1].character = characters[column - 1];
        }
    }
    // The order must match render(), which writes the foreground block first.
    for (bool foreground : {true, false}) {
        if (auto heading = expectHeading(foreground ? "foreground" : "background"); !heading) {
            return heading;
        }
        int limit = foreground ? 15 : 7;
        for (int row = 1; row <= rows; ++row, ++next) {
            // Unlike text rows, colour rows aren't padded: a missing digit would leave a cell's
            // colour unknown.
            if (next >= lines.size() || lines[next].size() != static_cast<std::size_t>(columns)) {
                return ::testing::AssertionFailure()
                       << "picture line " << next + 1 << ": "
                       << (foreground ? "foreground" : "background") << " row " << row
                       << " must have " << columns << " digits";
            }
            for (int column = 1; column <= columns; ++column) {
                char digit = lines[next][column - 1];
                // Hex digits of either case become 0 to 15, so 'b' gives 11, and anything else
                // gives -1. The limit then refuses, for example, an 8 in the background block,
                // which is fine in the foreground.
                int value = digit >= '0' && digit <= '9'   ? digit - '0'
                            : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                            : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                           : -1;
                if (value < 0 || value > limit) {
                    return ::testing::AssertionFailure()
                           << "picture line " << next + 1 << ", column " << column << ": '" << digit
                           << "' is no colour from 0 to " << digits[limit];
                }
                Cell& cell = picture.cells[row - 1][column - 1];
                (foreground ? cell.foreground : cell.background) = value;
            }
        }
    }
    // Blank lines after the last row are allowed; any other text there is an error, which catches
    // a block with a row too many.
    while (next < lines.size() && lines[next].empty()) {
        ++next;
    }
    if (next < lines.size()) {
        return ::testing::AssertionFailure()
               << "picture line " << next + 1 << ": unexpected text after the background";
    }
    return ::testing::AssertionSuccess();
}

std::string fixturePath(std::string_view name) {
    return std::string(SCRIVORA_FIXTURES) + "/screens/" + std::string(name) + ".txt";
}

::testing::AssertionResult matches(const Picture& actual, std::string_view name) {
    std::string path = fixturePath(name);
    if (updating()) {
        // The comments must be read before the file is opened below, since opening it with trunc
        // empties it.
        std::string comments = leadingComments(path);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << comments << render(actual);
        if (!out.flush()) {
            return ::testing::AssertionFailure() << "cannot write " << path;
        }
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    Picture expected;
    if (auto loaded = load(name, expected); !loaded) {
        // The rendered screen goes into the message so that the test log shows what was drawn even
        // when there is no usable fixture.
        return ::testing::AssertionFailure() << loaded.message() << "; actual screen:\n"
                                             << render(actual);
    }
    return compare(expected, actual, path);
}

::testing::AssertionResult load(std::string_view name, Picture& picture) {
    std::string path = fixturePath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure()
               << "no picture " << path << " (SCRIVORA_UPDATE_PICTURES=1 writes it)";
    }
    std::stringstream content;
    content << in.rdbuf();
    if (auto parsed = parse(content.str(), picture); !parsed) {
        return ::testing::AssertionFailure() << path << ": " << parsed.message();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult compare(const Picture& expected, const Picture& shown,
                                   std::string_view label, Match match) {
    // Match::asSeen changes cells, so it works on a copy and leaves the caller's picture alone.
    Picture actual = shown;
    if (match == Match::asSeen) {
        auto blank = [](char32_t character) {
            return character == U' ' || character == 0xA0 || character == 0;
        };
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                Cell& cell = actual.cells[row][column];
                const Cell& want = expected.cells[row][column];
                if (blank(cell.character) && blank(want.character)) {
                    // Taking over the expected colour makes the two foregrounds equal. Character
                    // and background are still compared, so a no-break space against a plain space
                    // remains a difference.
                    cell.foreground = want.foreground;
                }
            }
        }
    }
    std::ostringstream out;
    int differingRows = 0;
    // If one picture shows 23 rows and the other 25, rows 24 and 25 are left out of the
    // comparison.
    const int comparedRows = std::min(expected.shownRows, shown.shownRows);
    for (int row = 1; row <= comparedRows; ++row) {
        const auto& want = expected.cells[row - 1];
        const auto& got = actual.cells[row - 1];
        if (want == got) {
            continue;
        }
        // A row counts once, even if its text and both colours differ and it gets three blocks in
        // the report.
        ++differingRows;
        bool text = false, fore = false, back = false;
        // The whole row is scanned, as each flag decides on a block of its own and a later column
        // may differ in another way.
        for (int column = 0; column < columns; ++column) {
            text = text || textDiffers(want[column], got[column]);
            fore = fore || foregroundDiffers(want[column], got[column]);
            back = back || backgroundDiffers(want[column], got[column]);
        }
        if (text) {
            describeRow(out, expected, actual, row, "text", textDiffers, textRow);
        }
        if (fore) {
            // A lambda that captures nothing converts to the plain function pointer describeRow()
            // takes; it is used to fix colourRow()'s third argument.
            describeRow(out, expected, actual, row, "foreground", foregroundDiffers,
                        [](const Picture& p, int r) { return colourRow(p, r, true); });
        }
        if (back) {
            describeRow(out, expected, actual, row, "background", backgroundDiffers,
                        [](const Picture& p, int r) { return colourRow(p, r, false); });
        }
    }
    if (differingRows == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "screen differs from " << label << " in " << differingRows
           << (differingRows == 1 ? " row" : " rows") << ":\n"
           << out.str();
}

::testing::AssertionResult matches(const Console& screen, std::string_view name) {
    return matches(fromConsole(screen), name);
}

std::string rowText(const Console& screen, int row, int fromColumn, int toColumn) {
    std::string text;
    if (row < 1 || row > rows) {
        return text;
    }
    // The range is clipped to the grid, so 70 to 100 reads columns 70 to 80. A start beyond the
    // end gives "", as does a row outside 1 to 25.
    for (int column = std::max(fromColumn, 1); column <= std::min(toColumn, columns); ++column) {
        text += static_cast<char>(screen.cellAt(row, column).character);
    }
    return text;
}

std::string rowText(const Picture& picture, int row, int fromColumn, int toColumn) {
    std::string text;
    if (row < 1 || row > rows) {
        return text;
    }
    for (int column = std::max(fromColumn, 1); column <= std::min(toColumn, columns); ++column) {
        // A character can add up to four bytes, so an offset in the returned string isn't a column
        // number once the row holds more than ASCII.
        appendUtf8(text, picture.cells[row - 1][column - 1].character);
    }
    return text;
}

} // namespace ScreenPicture
