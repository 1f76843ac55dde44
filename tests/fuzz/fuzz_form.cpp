// The field editor and the whole main form, driven by arbitrary keys on the test console.
//
// The field editor is compared with a model of its rules: the same text, the same ending
// key, the same beeps, the field's cells as the rules leave them, and not one cell written
// outside the field. The main form must end only by the script running dry, by a clear
// run-time error, or with answers that keep every rule of a normalised SearchJob; it never
// writes outside rows 1 to 23, and it writes no file but the settings: orv.cfg here when
// there was one, otherwise only the one in the configuration directory (in the scratch
// home), and never an orv.cfg here.
//
// Input: byte 0 picks the target (bit 0: the form) and, for the editor, the colour mode (bit
// 1). Editor: row, column and length bytes, then keys. Form: a length byte for orv.cfg (255:
// no file), its bytes, then keys. Keys: a zero byte and the next byte are one extended key;
// any other byte is one ordinary key.
#include "FuzzScratch.h"

#include "files/Files.h"
#include "flow/MainForm.h"
#include "host/Console.h"
#include "host/RunError.h"
#include "job/SearchJob.h"
#include "replace/ReplacementText.h"
#include "screens/FieldEditor.h"
#include "settings/SettingsFile.h"
#include "support/TestConsole.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char fullBlock = '\xDB';

// One key a byte (Keys::ofByte), except that a zero byte and the byte after it are the
// extended key with that scan code (none for a scan code of 0, which no key has).
std::vector<Key> decodeKeys(const std::uint8_t* data, std::size_t size, bool tamePaths) {
    std::vector<Key> keys;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (const Key key = Keys::ofScanCode(i + 1 < size ? data[++i] : 0); key != Key::none) {
                keys.push_back(key);
            }
            continue;
        }
        char c = static_cast<char>(data[i]);
        // The fourth answer opens the text file it names; a fuzzed path must not create
        // files elsewhere on this machine, so names stay inside the scratch directory.
        if (tamePaths && (c == '\\' || c == '/' || c == ':')) {
            c = '_';
        }
        keys.push_back(Keys::ofByte(static_cast<unsigned char>(c)));
    }
    return keys;
}

void checkGridColours(const Console& screen) {
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            const Console::Cell& cell = screen.cellAt(row, column);
            if (cell.foreground > 15 || cell.background > 7) {
                FuzzScratch::fail("a cell with a colour off the palette");
            }
        }
    }
}

// The field editor against its model.
void fuzzEditor(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return;
    }
    const bool colour = (data[0] & 2) != 0;
    const int row = data[1] % Console::rows + 1;
    const int column = data[2] % Console::columns + 1;
    const int length = data[3] % (Console::columns - column + 1) + 1;
    const std::vector<Key> keys = decodeKeys(data + 4, size - 4, false);

    TestConsole keyboard;
    Console& screen = keyboard.console();
    for (const Key key : keys) {
        keyboard.press(key);
    }

    // The model: what the rules make of the keys.
    std::string text;
    std::optional<Key> result;
    int beeps = 0;
    for (const Key key : keys) {
        const unsigned char code = Keys::characterOf(key);
        if (key == Key::backspace) {
            if (text.empty()) {
                ++beeps;
            } else {
                text.pop_back();
            }
        } else if (key == Key::enter || key == Key::esc || Keys::isExtended(key)) {
            result = key;
            break;
        } else if (!Keys::isCharacter(key) || text.size() >= static_cast<std::size_t>(length) ||
                   code < 32) {
            ++beeps;
        } else {
            text += static_cast<char>(code);
        }
    }
    const bool enter = result == Key::enter;

    bool ranDry = false;
    FieldEditor::Edit edit;
    try {
        edit = FieldEditor::edit(screen, {row, column, length}, colour);
    } catch (const TestConsole::ScriptEnded&) {
        ranDry = true;
    }
    if (edit.FieldText.size() > static_cast<std::size_t>(length)) {
        FuzzScratch::fail("FieldText longer than FieldLength");
    }
    if (ranDry != !result.has_value()) {
        FuzzScratch::fail(ranDry ? "the edit did not end on its ending key"
                                 : "the edit ended without an ending key");
    }
    // An edit the script ran dry in never returned its text; its beeps still rang.
    if ((!ranDry && edit.FieldText != text) || keyboard.beepCount() != beeps) {
        FuzzScratch::fail("text or beeps differ from the model");
    }
    if (!ranDry && edit.EditResult != *result) {
        FuzzScratch::fail("EditResult differs from the model");
    }
    const unsigned char entryBackground = colour ? 1 : 0;
    for (int r = 1; r <= Console::rows; ++r) {
        for (int c = 1; c <= Console::columns; ++c) {
            const Console::Cell& cell = screen.cellAt(r, c);
            const bool inField = r == row && c >= column && c < column + length;
            if (!inField) {
                if (!(cell == Console::Cell{})) {
                    FuzzScratch::fail("a cell outside the field was written");
                }
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(c - column);
            unsigned char expected = static_cast<unsigned char>(fullBlock);
            if (at < text.size()) {
                expected = static_cast<unsigned char>(text[at]);
            } else if (enter) {
                expected = ' ';
            }
            if (cell.character != expected || cell.foreground != 15) {
                FuzzScratch::fail("field cell " + std::to_string(c) + " shows the wrong text");
            }
            // The untouched bar is bright white on black in both modes; what was typed, the
            // blanks after Enter and a bar cell freed by Backspace are in the entry colour.
            if (cell.background != 0 && cell.background != entryBackground) {
                FuzzScratch::fail("field cell " + std::to_string(c) + " in a foreign colour");
            }
        }
    }
    if (!ranDry) {
        const bool cursorShown = !enter;
        if (screen.cursorVisible() != cursorShown) {
            FuzzScratch::fail("cursor visibility after the edit is wrong");
        }
        if (screen.foreground() != (colour ? 3 : 7) || screen.background() != (colour ? 1 : 0)) {
            FuzzScratch::fail("the base colour is not in force after the edit");
        }
    }
}

bool noTrailingBlank(const std::string& text) {
    return text.empty() || text.back() != ' ';
}

// The text with a to z in upper case, as the printer rule compares it.
std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The rules every answered SearchJob keeps.
void checkJob(const SearchJob& job) {
    if (job.fileSpec.empty() || !noTrailingBlank(job.fileSpec)) {
        FuzzScratch::fail("fileSpec empty or with a trailing blank");
    }
    const std::size_t separator = job.fileSpec.find_last_of("\\/");
    const std::string prefix =
        separator == std::string::npos ? "" : job.fileSpec.substr(0, separator + 1);
    const std::size_t dot = job.fileSpec.rfind('.');
    const std::string ext =
        dot == std::string::npos || dot < prefix.size() ? "" : job.fileSpec.substr(dot + 1);
    if (job.dirPrefix != prefix || job.extFilter != ext) {
        FuzzScratch::fail("dirPrefix or extFilter do not follow from fileSpec " + job.fileSpec);
    }
    if (job.searchText.empty() || job.searchText.size() > 40) {
        FuzzScratch::fail("searchText of a length outside 1 to 40");
    }
    if (job.replacing != (job.replacementLineCount != 0)) {
        FuzzScratch::fail("replacing does not say whether there are replacement lines");
    }
    if (job.replacementLineCount < 0 || job.replacementLineCount > ReplacementText::maxLines) {
        FuzzScratch::fail("replacementLineCount outside 0 to 50");
    }
    if (job.replacementLineCount != static_cast<int>(job.replacement.lines.size())) {
        FuzzScratch::fail("replacementLineCount differs from the replacement's lines");
    }
    if (job.replacementLineCount == 1 && !job.replacement.fromFile &&
        (job.replacement.lines[0].empty() || job.replacement.lines[0].size() > 40)) {
        FuzzScratch::fail("a typed replacement of a length outside 1 to 40");
    }
    const std::string& target = job.outputTarget;
    if (target.empty() || !noTrailingBlank(target)) {
        FuzzScratch::fail("outputTarget empty or with a trailing blank");
    }
    const std::string lead = upperCased(target.substr(0, 3));
    const bool printer = target.back() == ':' && (lead == "PRN" || lead == "LPT" || lead == "COM");
    if (job.printerMode && !printer) {
        FuzzScratch::fail("printer mode for " + target);
    }
    if (!job.printerMode && printer && target != "LPT1:") {
        FuzzScratch::fail("file mode for " + target);
    }
}

// The whole form, in the scratch directory.
void fuzzForm(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    FuzzScratch::empty();
    std::size_t at = 1;
    const bool haveSettings = data[at] != 255;
    std::string settings;
    if (haveSettings) {
        const std::size_t length = std::min<std::size_t>(data[at] % 72, size - at - 1);
        settings.assign(reinterpret_cast<const char*>(data) + at + 1, length);
        at += length;
        FuzzScratch::writeFile("orv.cfg", settings);
    }
    ++at;
    // Text files for the fourth answer to name: one of three lines, and one too long for the
    // replacement (more than 50 lines).
    const std::string segment = "CALL PART1\r\n\r\n  CALL PART2\r\n";
    std::string tooLong;
    for (int k = 0; k < 60; ++k) {
        tooLong += "LINE " + std::to_string(k) + "\r\n";
    }
    FuzzScratch::writeFile("SEG.TXT", segment);
    FuzzScratch::writeFile("LONG.TXT", tooLong);
    const std::vector<Key> keys = decodeKeys(data + at, size - at, true);

    TestConsole keyboard;
    Console& screen = keyboard.console();
    for (const Key key : keys) {
        keyboard.press(key);
    }

    std::optional<SearchJob> answered;
    try {
        answered = MainForm::run(screen);
    } catch (const TestConsole::ScriptEnded&) {
    } catch (const RunError::Failure& failure) {
        if (RunError::message(failure).empty() ||
            RunError::message(failure).find('\n') != std::string::npos) {
            FuzzScratch::fail("a run-time error without one clear line: " +
                              RunError::message(failure));
        }
    }

    checkGridColours(screen);
    for (int row = 24; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            if (screen.cellAt(row, column).character != ' ') {
                FuzzScratch::fail("the form wrote on row " + std::to_string(row));
            }
        }
    }
    if (answered) {
        checkJob(*answered);
    }
    // A save rewrites the one record and leaves what a longer, hand-made file held after
    // it, as a write of record 1 alone would.
    constexpr std::size_t record = 64;
    auto isSaveOf = [](const std::string& saved, const std::string& before) {
        const bool unchanged = saved == before;
        const bool oneRecord = saved.size() == record && before.size() <= record;
        const bool recordThenTail =
            before.size() > record && saved.size() == before.size() &&
            saved.compare(record, std::string::npos, before, record, std::string::npos) == 0;
        return unchanged || oneRecord || recordThenTail;
    };
    // The settings go back to the file they were read from: with orv.cfg here nothing
    // appears in the home; without it only the configuration directory's file may.
    const std::filesystem::path home = FuzzScratch::homePath();
    const std::filesystem::path userFile = home / ".config" / "scrivora" / "orv.cfg";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        const std::filesystem::path& path = entry.path();
        const bool onTheWay = path == home / ".config" || path == userFile.parent_path();
        if (haveSettings || (!onTheWay && path != userFile)) {
            FuzzScratch::fail("the form wrote " + path.string());
        }
        if (path == userFile && FuzzScratch::readFile(path).size() != record) {
            FuzzScratch::fail("the configuration directory's orv.cfg is no record");
        }
    }
    // Here the form creates no file but the empty text files its probe makes; the text
    // files it reads stay as they were.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name == "orv.cfg") {
            if (!haveSettings) {
                FuzzScratch::fail("the form made orv.cfg in the current directory");
            }
            const std::string saved = FuzzScratch::readFile(name);
            if (!saved.empty() && !isSaveOf(saved, settings)) {
                FuzzScratch::fail("orv.cfg changed into something that is not a record");
            }
            continue;
        }
        if ((name == "SEG.TXT" && FuzzScratch::readFile(name) == segment) ||
            (name == "LONG.TXT" && FuzzScratch::readFile(name) == tooLong)) {
            continue;
        }
        if (!entry.is_regular_file() || std::filesystem::file_size(entry.path()) != 0) {
            FuzzScratch::fail("the form wrote the file " + name);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzScratch::Inside inside("form");
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        fuzzForm(data, size);
    } else {
        fuzzEditor(data, size);
    }
    return 0;
}
