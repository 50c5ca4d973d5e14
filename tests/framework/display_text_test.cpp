// Release notes as displayed: HTML reduced to plain text, plain text kept, long notes cut, and
// feed text made safe for a terminal and free of characters that would disguise it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/src/display_text.h"

namespace {

TEST(DisplayText, ReleaseNotesBecomePlainText)
{
    struct Case {
        std::string notes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Just text.\r\nSecond line.", "Just text.\nSecond line."},
        {"a < b and c > d", "a < b and c > d"},
        {"<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"<h2>What's new</h2><ul><li>Faster</li><li>Fixed &amp; tested</li></ul>",
         "What's new\n\n- Faster\n- Fixed & tested"},
        {"Line<br>next<BR/>last", "Line\nnext\nlast"},
        {"<b>bold</b>   and\n\n  <i>italic</i>", "bold and italic"},
        {"<script>alert('x')</script>Safe<style>p{}</style>", "Safe"},
        {"<!-- hidden -->Shown", "Shown"},
        {"<p>&lt;tag&gt; &quot;q&quot; &apos;a&apos; &#65;&#x42; &unknown; &amp</p>",
         "<tag> \"q\" 'a' AB &unknown; &amp"},
        {"&lt;kept&gt; without tags", "&lt;kept&gt; without tags"},
        {"<p>caf&#xE9;</p>", "caf\xc3\xa9"},
        {"<p>\n  Indented\n  text\n</p>", "Indented text"},
        {"<div>unclosed", "unclosed"},
        {"<p>&#x0000041; &#x00000041; &ampxxxxxxxxx;</p>", "A &#x00000041; &ampxxxxxxxxx;"},
        {"<p>& &; &#; &#x; &#12a;</p>", "& &; &#; &#x; &#12a;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::plain_text_from_html(c.notes), c.expected) << c.notes;
    }
}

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

TEST(DisplayText, HiddenCharactersInReleaseNotesGoWhenShown)
{
    const std::string notes = "<p>Fixed &#x202E;txt.exe and &#8207;this</p>";
    EXPECT_EQ(tavrel::update::printable(tavrel::update::shown_release_notes(notes)),
              "Fixed txt.exe and this");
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

constexpr const char* cut_mark =
    "\n\n[The release notes are longer; only their first 10000 characters are shown.]";

TEST(DisplayText, ShownReleaseNotesAreCutAfterTheBound)
{
    EXPECT_EQ(tavrel::update::max_shown_release_notes, 10000u);
    const std::string exactly(10000, 'x');
    EXPECT_EQ(tavrel::update::shown_release_notes(exactly), exactly);
    EXPECT_EQ(tavrel::update::shown_release_notes(exactly + "y"), exactly + cut_mark);

    // Characters, not bytes, and never half of one: 10,001 two-byte characters keep 10,000.
    std::string accented;
    for (int i = 0; i < 10001; ++i) {
        accented += "\u00E9";
    }
    EXPECT_EQ(tavrel::update::shown_release_notes(accented),
              accented.substr(0, 20000) + cut_mark);

    // The bound counts the plain text, after tags and entities.
    std::string html = "<ul>";
    for (int i = 0; i < 5000; ++i) {
        html += "<li>ab &amp; cd</li>";
    }
    const std::string shown = tavrel::update::shown_release_notes(html + "</ul>");
    ASSERT_TRUE(shown.ends_with(cut_mark));
    EXPECT_EQ(shown.size() - std::string(cut_mark).size(), 10000u);
    EXPECT_TRUE(shown.starts_with("- ab & cd\n- ab & cd\n")) << shown.substr(0, 40);
}

// Notes as large as a feed may be, made of what costs a decoder most: every '&' starts an
// entity that never ends, or one that does. Work that grew with the square of the length would
// take hours here.
TEST(DisplayText, HugeNotesFullOfAmpersandsAreCutQuickly)
{
    constexpr std::size_t feed_limit = 16u * 1024u * 1024u;
    const std::string unterminated = "<p>" + std::string(feed_limit - 3, '&');
    EXPECT_EQ(tavrel::update::shown_release_notes(unterminated), std::string(10000, '&') + cut_mark);

    std::string entities = "<p>";
    while (entities.size() + 5 <= feed_limit) {
        entities += "&amp;";
    }
    EXPECT_EQ(tavrel::update::shown_release_notes(entities), std::string(10000, '&') + cut_mark);

    const std::string plain(feed_limit, '&');  // no markup: kept as written, then cut
    EXPECT_EQ(tavrel::update::shown_release_notes(plain), std::string(10000, '&') + cut_mark);
}

}  // namespace
