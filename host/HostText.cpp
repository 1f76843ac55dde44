// One table per character set: each code page 437 byte's host bytes, built through iconv
// from the Unicode the console shows for it. ASCII is the same everywhere and never
// converted; the control codes stay control codes (the table's glyphs are for the screen).
#include "host/HostText.h"

#include "rules/Cp437.h"

#include <array>
#include <iconv.h>
#include <langinfo.h>
#include <optional>

namespace HostText {

namespace {

struct Table {
    bool identity = true; // the bytes stay code page 437
    bool utf8 = false;
    std::array<std::optional<std::string>, 256> bytes; // for 128 to 255; none: not held
};

std::optional<std::string> requested; // empty optional: the locale's set
std::optional<Table> table;           // built at the first use after the set was chosen

// The locale's set; glibc calls the C locale's ANSI_X3.4-1968.
std::string localeSet() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset == nullptr ? std::string() : std::string(codeset);
}

bool keepsCp437(const std::string& name) {
    return name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" ||
           name == "POSIX" || name == "IBM437" || name == "CP437";
}

Table build() {
    Table built;
    const std::string name = requested ? *requested : localeSet();
    if (keepsCp437(name)) {
        return built;
    }
    iconv_t converter = iconv_open(name.c_str(), "UTF-32LE");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): (iconv_t)-1 is iconv_open's failure value
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return built;
    }
    built.identity = false;
    built.utf8 = name == "UTF-8" || name == "utf-8" || name == "UTF8";
    for (int byte = 128; byte < 256; ++byte) {
        const char32_t codePoint = Cp437::toUnicode(static_cast<unsigned char>(byte));
        char in[4];
        for (int k = 0; k < 4; ++k) {
            in[k] = static_cast<char>((codePoint >> (8 * k)) & 0xff);
        }
        char out[16];
        char* inPointer = in;
        char* outPointer = out;
        std::size_t inLeft = sizeof in;
        std::size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) !=
                static_cast<std::size_t>(-1) &&
            inLeft == 0) {
            built.bytes[static_cast<std::size_t>(byte)] =
                std::string(out, static_cast<std::size_t>(outPointer - out));
        }
    }
    iconv_close(converter);
    return built;
}

const Table& current() {
    if (!table) {
        table = build();
    }
    return *table;
}

} // namespace

void useCharacterSet(std::string_view name) {
    requested = name.empty() ? std::nullopt : std::optional<std::string>(std::string(name));
    table.reset();
}

bool canHold(unsigned char cp437) {
    const Table& host = current();
    return cp437 < 0x80 || host.identity || host.bytes[cp437].has_value();
}

std::string fromCp437(std::string_view cp437Text) {
    const Table& host = current();
    if (host.identity) {
        return std::string(cp437Text);
    }
    std::string result;
    result.reserve(cp437Text.size());
    for (char c : cp437Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 || !host.bytes[byte]) {
            result += c;
        } else {
            result += *host.bytes[byte];
        }
    }
    return result;
}

std::string toCp437(std::string_view hostText) {
    const Table& host = current();
    if (host.identity) {
        return std::string(hostText);
    }
    std::string result;
    result.reserve(hostText.size());
    for (std::size_t k = 0; k < hostText.size();) {
        int found = -1;
        std::size_t step = 1;
        if (static_cast<unsigned char>(hostText[k]) >= 0x80) {
            for (int byte = 128; byte < 256; ++byte) {
                const auto& bytes = host.bytes[static_cast<std::size_t>(byte)];
                if (bytes && bytes->size() >= step &&
                    hostText.compare(k, bytes->size(), *bytes) == 0) {
                    found = byte;
                    step = bytes->size();
                }
            }
        }
        result += found < 0 ? hostText[k] : static_cast<char>(found);
        k += step;
    }
    return result;
}

std::size_t characterCount(std::string_view hostText) {
    const Table& host = current();
    if (host.identity) {
        return hostText.size();
    }
    if (host.utf8) {
        std::size_t count = 0;
        for (char c : hostText) {
            count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }
        return count;
    }
    // Other sets: one character for every byte that is not inside a character made here.
    std::size_t count = 0;
    for (std::size_t k = 0; k < hostText.size();) {
        std::size_t step = 1;
        for (int byte = 128; byte < 256; ++byte) {
            const auto& bytes = host.bytes[static_cast<std::size_t>(byte)];
            if (bytes && bytes->size() > step && hostText.compare(k, bytes->size(), *bytes) == 0) {
                step = bytes->size();
            }
        }
        k += step;
        ++count;
    }
    return count;
}

} // namespace HostText
