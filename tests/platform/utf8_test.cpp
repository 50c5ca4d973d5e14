// UTF-8 validation and repair, one table: valid text passes unchanged, the JVM's modified UTF-8
// (C0 80 and surrogate pairs) becomes standard UTF-8, and any other invalid byte becomes U+FFFD.
// And the conversion of command-line bytes to a Java string's UTF-16, against what the java
// command of OpenJDK 17 gave for the same bytes in the C.UTF-8 locale (measured once; the
// end-to-end argument tests compare with java on every run).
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

struct Utf16Case {
    std::string_view bytes;
    std::u16string_view java;
};

const Utf16Case utf16_cases[] = {
    {""sv, u""sv},
    {"a\xC3\xA9" "b \xE2\x82\xAC"sv, u"a\u00E9b \u20AC"sv},
    {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBB\xBF"sv, u"\u0080 \u07FF \u0800 \uFEFF"sv},
    {"\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"sv},                     // U+1F600, a surrogate pair
    {"\xF4\x8F\xBF\xBF"sv, u"\xDBFF\xDFFF"sv},                     // U+10FFFF
    {"\xEF\xBF\xBD"sv, u"\uFFFD"sv},                                 // U+FFFD itself
    {"\x80hello"sv, u"\uFFFDhello"sv},
    {"\x80\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
    {"\xC0\xAF" "etc"sv, u"\uFFFD\uFFFDetc"sv},                     // overlong "/"
    {"\xC0\x80"sv, u"\uFFFD\uFFFD"sv},                               // overlong NUL
    {"\xC1\xBF"sv, u"\uFFFD\uFFFD"sv},
    {"\xE0\x80\xAF"sv, u"\uFFFD\uFFFD\uFFFD"sv},                     // overlong "/"
    {"\xE0\x80"sv, u"\uFFFD\uFFFD"sv},
    {"\xF0\x8F\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},           // overlong U+FFFF
    {"\xE2\x82"sv, u"\uFFFD"sv},                                     // cut short at the end
    {"\xE2\x82" "a"sv, u"\uFFFDa"sv},
    {"\xF0\x9F\x98"sv, u"\uFFFD"sv},
    {"\xF0\x9F\x98" "a"sv, u"\uFFFDa"sv},
    {"\xF0\x9F"sv, u"\uFFFD"sv},
    {"\xF0\x9F\x98\x80\x80"sv, u"\xD83D\xDE00\uFFFD"sv},
    {"\xC3"sv, u"\uFFFD"sv},
    {"\xC3" "a"sv, u"\uFFFDa"sv},
    {"\xE9t\xE9"sv, u"\uFFFDt\uFFFD"sv},                             // Latin-1, not UTF-8
    {"\xED\xA0\x80"sv, u"\uFFFD"sv},                                 // a surrogate: one U+FFFD
    {"\xED\xA0\x80\xED\xB0\x80"sv, u"\uFFFD\uFFFD"sv},               // the JVM's own pair form
    {"\xED\xBF\xBF"sv, u"\uFFFD"sv},
    {"\xED\xA0"sv, u"\uFFFD"sv},
    {"\xED\xA0" "a"sv, u"\uFFFDa"sv},
    {"\xF4\x90\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},           // above U+10FFFF
    {"\xF5\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
    {"\xF8\x88\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv},
    {"\xFE\xFF"sv, u"\uFFFD\uFFFD"sv},
};

TEST(Utf8, ToUtf16AsTheJavaCommandReadsArguments)
{
    for (const Utf16Case& c : utf16_cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(utf16_from_utf8(c.bytes), c.java);
    }
}

}  // namespace
}  // namespace tavrel::platform
