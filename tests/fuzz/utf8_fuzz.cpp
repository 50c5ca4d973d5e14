// Fuzz target: the UTF-8 check and repair of text from the JVM (modified UTF-8) and the
// network, and the conversion of command-line bytes to UTF-16. A repair always gives valid
// UTF-8, leaves valid text unchanged, and repairing twice changes nothing more; the conversion
// never gives more units than there were bytes, never a lone surrogate, and gives valid UTF-8
// (the java command's form) character for character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tavrel::fuzz::check;
    using tavrel::platform::is_valid_utf8;
    using tavrel::platform::repair_utf8;

    const std::string_view text = tavrel::fuzz::as_text(data, size);
    const std::string repaired = repair_utf8(text);
    check(is_valid_utf8(repaired), "a repair gives valid UTF-8");
    if (is_valid_utf8(text))
        check(repaired == text, "valid text is left as it is");
    check(repair_utf8(repaired) == repaired, "a repaired text needs no more repair");

    const std::u16string units = tavrel::platform::utf16_from_utf8(text);
    check(units.size() <= text.size(), "no more UTF-16 units than bytes");
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        check(!low, "no low surrogate without its high one");
        if (high) {
            check(i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF,
                  "a high surrogate is followed by a low one");
            ++i;
        }
    }
    if (is_valid_utf8(text)) {
        // Valid text converts without any replacement beyond the U+FFFD it already holds.
        std::size_t replacements = 0;
        for (char16_t unit : units)
            replacements += unit == u'\uFFFD';
        std::size_t in_text = 0;
        for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string_view::npos;
             at = text.find("\xEF\xBF\xBD", at + 3))
            ++in_text;
        check(replacements == in_text, "valid text converts without replacements");
    }
    return 0;
}
