#include "platform/RunError.h"

#include "support/RunFailure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunErrorTest, BytesThatAreNotPrintableAreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"C:\\NOPE\\*.C", "C:\\NOPE\\*.C"},            // backslashes stay as they are
        {"\x12X\\*.BAS", "\\x12X\\*.BAS"},             // a control byte
        {"A\x1B[2JB\x7F", "A\\x1b[2JB\\x7f"},          // Esc and DEL
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},        // UTF-8 text is printable
        {"\xC2\x9B" "1m", "\\xc2\\x9b1m"},             // a C1 control, in UTF-8 form
        {"\x82\xFF\xC3", "\\x82\\xff\\xc3"},           // bytes that are no UTF-8 at all
        {"\xE2\x82", "\\xe2\\x82"},                    // a character cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunError::escaped(c.text), c.shown);
        EXPECT_EQ(RunError::escaped(c.shown), c.shown) << "escaping twice changes the text";
    }
    EXPECT_EQ(failureOf([] { RunError::raise("Path not found", "\x12X\\*.BAS"); }), "Path not found: \\x12X\\*.BAS");
}

} // namespace
