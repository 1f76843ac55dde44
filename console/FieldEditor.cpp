#include "console/FieldEditor.h"

#include "console/ColourScheme.h"
#include "platform/Console.h"
#include "platform/HostText.h"

namespace FieldEditor {
namespace {

constexpr char fullBlock = '\xDB';
constexpr char enterKey = 13;
constexpr char backspaceKey = 8;
constexpr char escKey = 27;

// Waits for a key with the entry colour set and the cursor at the insertion point; both are
// set again on every poll, as the screen may have been written in between.
std::string waitForKey() {
    for (;;) {
        ColourScheme::set(ColourScheme::Role::entry);
        Console::Locate(FieldRow, FieldColumn + static_cast<int>(FieldText.size()));
        Console::SetCursorVisible(true);
        std::string key = Console::PollKeyboard();
        if (!key.empty()) {
            return key;
        }
    }
}

} // namespace

// Every edit starts from an empty text; the caller checks and normalises the answer.
void edit() {
    FieldText.clear();
    EditResult = 0;
    const auto length = static_cast<std::size_t>(FieldLength < 0 ? 0 : FieldLength);
    Console::Locate(FieldRow, FieldColumn);
    ColourScheme::set(ColourScheme::Role::bar);
    Console::Print(std::string(length, fullBlock));
    for (;;) {
        const std::string key = waitForKey();
        if (key.size() == 1 && key[0] == enterKey) {
            Console::SetCursorVisible(false);
            Console::Print(std::string(length - FieldText.size(), ' '));
            break;
        }
        if (key.size() == 1 && key[0] == backspaceKey && !FieldText.empty()) {
            FieldText.pop_back();
            Console::Locate(FieldRow, FieldColumn + static_cast<int>(FieldText.size()));
            Console::Print(std::string(1, fullBlock));
            continue;
        }
        if (key.size() == 1 && key[0] == escKey) {
            EditResult = 27;
            break;
        }
        if (key.size() >= 2) {
            EditResult = static_cast<unsigned char>(key[1]);
            break;
        }
        const auto code = static_cast<unsigned char>(key[0]);
        // A character the host's files and names cannot hold could never be matched there.
        if (FieldText.size() >= length || code < 32 || !HostText::canHold(code)) {
            Console::Beep();
            continue;
        }
        FieldText += key[0];
        Console::Print(key);
    }
    ColourScheme::set(ColourScheme::Role::base);
}

} // namespace FieldEditor
