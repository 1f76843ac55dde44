#include "screens/FieldEditor.h"

#include "host/Console.h"
#include "host/HostText.h"
#include "screens/ColourScheme.h"

namespace FieldEditor {
namespace {

constexpr char fullBlock = '\xDB';
constexpr char enterKey = 13;
constexpr char backspaceKey = 8;
constexpr char escKey = 27;

// Waits for a key with the entry colour set and the cursor at the insertion point; both are
// set again on every poll, as the screen may have been written in between.
std::string waitForKey(const Field& field, const std::string& text, bool colourMode) {
    for (;;) {
        ColourScheme::set(ColourScheme::Role::entry, colourMode);
        Console::Locate(field.FieldRow, field.FieldColumn + static_cast<int>(text.size()));
        Console::SetCursorVisible(true);
        std::string key = Console::PollKeyboard();
        if (!key.empty()) {
            return key;
        }
    }
}

} // namespace

// Every edit starts from an empty text; the caller checks and normalises the answer.
Edit edit(const Field& field, bool colourMode) {
    Edit result;
    std::string& text = result.FieldText;
    const auto length = static_cast<std::size_t>(field.FieldLength < 0 ? 0 : field.FieldLength);
    Console::Locate(field.FieldRow, field.FieldColumn);
    ColourScheme::set(ColourScheme::Role::bar, colourMode);
    Console::Print(std::string(length, fullBlock));
    for (;;) {
        const std::string key = waitForKey(field, text, colourMode);
        if (key.size() == 1 && key[0] == enterKey) {
            Console::SetCursorVisible(false);
            Console::Print(std::string(length - text.size(), ' '));
            break;
        }
        if (key.size() == 1 && key[0] == backspaceKey && !text.empty()) {
            text.pop_back();
            Console::Locate(field.FieldRow, field.FieldColumn + static_cast<int>(text.size()));
            Console::Print(std::string(1, fullBlock));
            continue;
        }
        if (key.size() == 1 && key[0] == escKey) {
            result.EditResult = 27;
            break;
        }
        if (key.size() >= 2) {
            result.EditResult = static_cast<unsigned char>(key[1]);
            break;
        }
        const auto code = static_cast<unsigned char>(key[0]);
        // A character the host's files and names cannot hold could never be matched there.
        if (text.size() >= length || code < 32 || !HostText::canHold(code)) {
            Console::Beep();
            continue;
        }
        text += key[0];
        Console::Print(key);
    }
    ColourScheme::set(ColourScheme::Role::base, colourMode);
    return result;
}

} // namespace FieldEditor
