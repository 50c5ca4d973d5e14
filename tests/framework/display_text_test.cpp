// Feed text made safe for a terminal and free of characters that would disguise it, and URLs
// that show what they would hide. The release notes' own reading is in release_notes_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/src/display_text.h"

namespace {

TEST(DisplayText, PrintableTextHasNoControlCharacters)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain\ttext\nnext", "plain\ttext\nnext"},
        {"red \x1b[31mtext\x1b[0m", "red [31mtext[0m"},
        {"bell\a and \x7f del", "bell and  del"},
        {"c1 \xc2\x9b" "2J", "c1 2J"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"next \xc2\x85line", "next line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::printable(c.text), c.expected) << c.text;
    }
}

// Characters that show nothing but reorder, join or hide the text around them go, wherever
// they stand; visible text beside them stays.
TEST(DisplayText, PrintableTextHasNoHiddenCharacters)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Photo\u202Egpj.exe", "Photogpj.exe"},                          // right-to-left override
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},                  // embeddings, overrides
        {"\u2066x\u2067y\u2068z\u2069", "xyz"},                             // isolates
        {"zero\u200Bwidth\u200C\u200D\u200E\u200F.", "zerowidth."},        // zero-width, marks
        {"arabic\u061Cmark", "arabicmark"},
        {"\uFEFFbom and word\u2060joiner", "bom and wordjoiner"},
        {"soft\u00ADhyphen, cgj\u034F, filler\u3164", "softhyphen, cgj, filler"},
        {"tag \U000E0041\U000E007Fend", "tag end"},                            // tag characters
        {"line\u2028paragraph\u2029end", "line\nparagraph\nend"},
        {"\u05E9\u05DC\u05D5\u05DD and caf\u00E9 \u2713", "\u05E9\u05DC\u05D5\u05DD and caf\u00E9 \u2713"},
        {"emoji \U0001F600 and \uFE0F", "emoji \U0001F600 and \uFE0F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::printable(c.text), c.expected) << c.text;
    }
}

TEST(DisplayText, UrlsShowWhatTheyHide)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://example.org/app-2.1.zip", "https://example.org/app-2.1.zip"},
        {"https://example.org/\u202Epiz.exe", "https://example.org/%E2%80%AEpiz.exe"},
        {"https://exa\u200Bmple.org/a", "https://exa%E2%80%8Bmple.org/a"},
        {"https://example.org/a b\tc\nd", "https://example.org/a%20b%09c%0Ad"},
        {"https://example.org/\x1b[2J", "https://example.org/%1B[2J"},
        {"https://example.org/caf\u00E9", "https://example.org/caf\u00E9"},
        {"https://example.org/\xff", "https://example.org/\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::visible_url(c.url), c.expected) << c.url;
    }
}

}  // namespace
