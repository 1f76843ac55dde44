#include "screens/FieldEditor.h"

#include "host/Console.h"
#include "host/HostText.h"
#include "screens/ColourScheme.h"

namespace FieldEditor {
namespace {

constexpr char fullBlock = '\xDB';

// Waits for a key with the entry colour set and the cursor at the insertion point; both are
// set again on every poll, as the screen may have been written in between.
Key waitForKey(Console& screen, const Field& field, const std::string& text, bool colourMode) {
    for (;;) {
        ColourScheme::set(screen, ColourScheme::Role::entry, colourMode);
        screen.Locate(field.FieldRow, field.FieldColumn + static_cast<int>(text.size()));
        screen.SetCursorVisible(true);
        if (const Key key = screen.PollKeyboard(); key != Key::none) {
            return key;
        }
    }
}

} // namespace

// Every edit starts from an empty text; the caller checks and normalises the answer.
Edit edit(Console& screen, const Field& field, bool colourMode) {
    Edit result;
    std::string& text = result.FieldText;
    const auto length = static_cast<std::size_t>(field.FieldLength < 0 ? 0 : field.FieldLength);
    screen.Locate(field.FieldRow, field.FieldColumn);
    ColourScheme::set(screen, ColourScheme::Role::bar, colourMode);
    screen.Print(std::string(length, fullBlock));
    for (;;) {
        const Key key = waitForKey(screen, field, text, colourMode);
        if (key == Key::enter) {
            screen.SetCursorVisible(false);
            screen.Print(std::string(length - text.size(), ' '));
            break;
        }
        if (key == Key::backspace && !text.empty()) {
            text.pop_back();
            screen.Locate(field.FieldRow, field.FieldColumn + static_cast<int>(text.size()));
            screen.Print(std::string(1, fullBlock));
            continue;
        }
        if (key == Key::esc || Keys::isExtended(key)) {
            result.EditResult = key;
            break;
        }
        // Backspace on an empty text, Tab, control and unheld characters are refused. A
        // character the host's files and names cannot hold could never be matched there.
        const unsigned char code = Keys::characterOf(key);
        if (!Keys::isCharacter(key) || text.size() >= length || code < 32 ||
            !HostText::canHold(code)) {
            screen.Beep();
            continue;
        }
        text += static_cast<char>(code);
        screen.Print(std::string(1, static_cast<char>(code)));
    }
    ColourScheme::set(screen, ColourScheme::Role::base, colourMode);
    return result;
}

} // namespace FieldEditor
