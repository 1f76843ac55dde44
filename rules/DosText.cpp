/*
 * Changes case and trims blanks by fixed byte values, whatever the locale, leaving the caller's
 * text as it was.
 */
#include "rules/DosText.h"

namespace DosText {

char upper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                                : character;
}

std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& character : result) {
        character = upper(character);
    }
    return result;
}

std::string withoutTrailingBlanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    // Text that is empty or all blanks gives npos, and so an empty string.
    return std::string(end == std::string_view::npos ? std::string_view()
                                                     : text.substr(0, end + 1));
}

} // namespace DosText
