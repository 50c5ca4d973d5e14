// Fuzz target: the UTF-8 check and repair of text from the JVM (modified UTF-8) and the
// network. A repair always gives valid UTF-8, leaves valid text unchanged, and repairing twice
// changes nothing more.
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
    return 0;
}
