// UTF-8 validation and repair, one table: valid text passes unchanged, the JVM's modified UTF-8
// (C0 80 and surrogate pairs) becomes standard UTF-8, and any other invalid byte becomes U+FFFD.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavrel::platform {
namespace {

using namespace std::string_view_literals;

struct Utf8Case {
    const char* name;
    std::string_view input;
    bool valid;
    std::string_view repaired;
};

const Utf8Case cases[] = {
    {"empty", ""sv, true, ""sv},
    {"ASCII", "plain text"sv, true, "plain text"sv},
    {"a real NUL byte", "a\0b"sv, true, "a\0b"sv},
    {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"sv, true,
     "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"sv},
    {"highest code point", "\xF4\x8F\xBF\xBF"sv, true, "\xF4\x8F\xBF\xBF"sv},
    {"modified UTF-8 NUL", "a\xC0\x80z"sv, false, "a\xE2\x90\x80z"sv},
    {"surrogate pair", "x\xED\xA0\xB4\xED\xB4\x9Ey"sv, false, "x\xF0\x9D\x84\x9Ey"sv},
    {"lone high surrogate", "\xED\xA0\xB4z"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"sv},
    {"lone low surrogate", "\xED\xB4\x9E"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"truncated at the end", "ab\xE2\x82"sv, false, "ab\xEF\xBF\xBD"sv},
    {"truncated before ASCII", "\xF0\x9D\x84z"sv, false, "\xEF\xBF\xBDz"sv},
    {"stray continuation byte", "a\x80z"sv, false, "a\xEF\xBF\xBDz"sv},
    {"overlong two bytes", "\xC0\xAF"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"overlong three bytes", "\xE0\x80\xAF"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"byte that never occurs", "\xFF"sv, false, "\xEF\xBF\xBD"sv},
};

TEST(Utf8, ValidationAndRepair)
{
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        const std::string repaired = repair_utf8(c.input);
        EXPECT_EQ(repaired, c.repaired);
        EXPECT_TRUE(is_valid_utf8(repaired));
    }
}

}  // namespace
}  // namespace tavrel::platform
