// The release notes' HTML subset: a table of notes and the spans they give, each element, nesting,
// unknown elements, entities, links that may not be followed and images that are never loaded;
// and the terminal's text with each link's URL.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/src/release_notes.h"

namespace {

using tavrel::update::note_bold;
using tavrel::update::note_code;
using tavrel::update::note_heading;
using tavrel::update::note_italic;
using tavrel::update::NoteSpan;
using tavrel::update::note_spans;
using tavrel::update::note_text;
using Spans = std::vector<NoteSpan>;

}  // namespace

namespace tavrel::update {
void PrintTo(const NoteSpan& span, std::ostream* os)
{
    *os << "{\"" << span.text << "\", " << span.style << ", \"" << span.link << "\"}";
}
}  // namespace tavrel::update

namespace {

TEST(ReleaseNotes, EachElementOfTheSubsetAndWhatItDoesNotKnow)
{
    struct Case {
        const char* notes;
        Spans spans;
    };
    const std::vector<Case> cases = {
        {"Plain text\r\nwith  two lines.", {{"Plain text\nwith  two lines.", 0, ""}}},
        {"<p>One.</p><p>Two.</p>", {{"One.\n\nTwo.", 0, ""}}},
        {"a<br>b<br/><br>c", {{"a\nb\n\nc", 0, ""}}},
        {"<h2>New</h2><p>Faster.</p>", {{"New\n\n", note_heading, ""}, {"Faster.", 0, ""}}},
        {"<ul><li>One</li><li>Two</li></ul>", {{"\u2022 One\n\u2022 Two", 0, ""}}},
        {"<ol><li>First<li>Second</ol>", {{"1. First\n2. Second", 0, ""}}},
        {"<ul><li>Out<ul><li>In</li></ul></li></ul>", {{"\u2022 Out\n  \u2022 In", 0, ""}}},
        {"<b>bold</b> <strong>strong</strong>", {{"bold strong", note_bold, ""}}},
        {"<i>a</i><em>b</em><code>c()</code>", {{"ab", note_italic, ""}, {"c()", note_code, ""}}},
        {"<b>x <i>y</i></b>", {{"x ", note_bold, ""}, {"y", note_bold | note_italic, ""}}},
        {"<pre>  keep\n  blanks</pre>", {{"  keep\n  blanks", note_code, ""}}},
        {"<p>See <a href=\"https://example.com/changes?a=1&amp;b=2\">the changelog</a>.</p>",
         {{"See ", 0, ""}, {"the changelog", 0, "https://example.com/changes?a=1&b=2"}, {".", 0, ""}}},
        {"<a href='mailto:help@example.com'>Write to us</a>", {{"Write to us", 0, "mailto:help@example.com"}}},
        // Links that are not http(s) or mailto are their text, never followed.
        {"<a href=\"javascript:alert(1)\">Click</a>", {{"Click", 0, ""}}},
        {"<a href=\" JavaScript:alert(1)\">Click</a>", {{"Click", 0, ""}}},
        {"<a href=\"file:///etc/passwd\">f</a><a href=\"/relative\">r</a><a href=\"http:evil\">h</a>",
         {{"frh", 0, ""}}},
        // A remote image is never loaded: its description stands instead.
        {"<img src=\"https://tracker.example/pixel.png\" alt=\"Screenshot\">", {{"[image: Screenshot]", 0, ""}}},
        {"<img src=\"https://tracker.example/pixel.png\">", {{"[image]", 0, ""}}},
        // Unknown elements are their text; script and style are nothing.
        {"<blink>Hi</blink> <span class=x>there</span>", {{"Hi there", 0, ""}}},
        {"<script>alert(1)</script><style>p{}</style>Safe", {{"Safe", 0, ""}}},
        {"<!-- hidden -->&lt;tag&gt; &amp; &#233;&#x263A; &bogus;", {{"<tag> & \u00e9\u263a &bogus;", 0, ""}}},
        {"1 < 2 and <3", {{"1 < 2 and <3", 0, ""}}},
        {"&lt;kept&gt; without tags", {{"&lt;kept&gt; without tags", 0, ""}}},  // no markup: as written
        {"<p>\u202eevil\u202c\x01</p>", {{"evil", 0, ""}}},  // hidden controls dropped
        {"<p></p><p>  </p><p>Only</p><p></p>", {{"Only", 0, ""}}},
        // Entities at their edges: a numeric one of too many digits, and ampersands that start none.
        {"<p>&#x0000041; &#x00000041; &ampxxxxxxxxx;</p>", {{"A &#x00000041; &ampxxxxxxxxx;", 0, ""}}},
        {"<p>& &; &#; &#x; &#12a; &amp</p>", {{"& &; &#; &#x; &#12a; &amp", 0, ""}}},
        {"<p>caf&#xE9;</p>", {{"caf\u00e9", 0, ""}}},
        // Hidden controls written as entities go as well.
        {"<p>Fixed &#x202E;txt.exe and &#8207;this</p>", {{"Fixed txt.exe and this", 0, ""}}},
        {"<div>unclosed", {{"unclosed", 0, ""}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(note_spans(c.notes), c.spans) << c.notes;
    }
}

TEST(ReleaseNotes, TheTerminalShowsEachLinksUrl)
{
    EXPECT_EQ(note_text(note_spans("<p>See <a href=\"https://example.com/c\">the changelog</a>.</p>"
                                   "<p><a href=\"https://example.com/d\">https://example.com/d</a></p>")),
              "See the changelog (https://example.com/c).\n\nhttps://example.com/d");
    // A URL that hides characters shows them percent-encoded.
    EXPECT_EQ(note_text(note_spans("<a href=\"https://example.com/a b\">x</a>")),
              "x (https://example.com/a%20b)");
}

constexpr const char* cut_mark =
    "\n\n[The release notes are longer; only their first 10000 characters are shown.]";

// The notes as the terminal shows them, and whether they were cut (the mark is their last span).
std::string shown(const std::string& notes)
{
    return note_text(note_spans(notes));
}

TEST(ReleaseNotes, TheBoundCountsCharactersOfTheTextShown)
{
    EXPECT_EQ(tavrel::update::max_note_characters, 10000u);
    const std::string exactly(10000, 'x');
    EXPECT_EQ(shown(exactly), exactly);
    EXPECT_EQ(shown(exactly + "y"), exactly + cut_mark);

    // Characters, not bytes, and never half of one: 10,001 two-byte characters keep 10,000.
    std::string accented;
    for (int i = 0; i < 10001; ++i)
        accented += "\u00E9";
    EXPECT_EQ(shown(accented), accented.substr(0, 20000) + cut_mark);

    // The bound counts the text, after tags and entities.
    std::string html = "<ul>";
    for (int i = 0; i < 5000; ++i)
        html += "<li>ab &amp; cd</li>";
    const std::string text = shown(html + "</ul>");
    ASSERT_TRUE(text.ends_with(cut_mark));
    EXPECT_TRUE(text.starts_with("\u2022 ab & cd\n\u2022 ab & cd\n")) << text.substr(0, 40);
    std::size_t characters = 0;
    for (char c : text.substr(0, text.size() - std::string(cut_mark).size()))
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters, 10000u);
}

// Notes as large as a feed may be, made of what costs a decoder most: every '&' starts an
// entity that never ends, or one that does. Work that grew with the square of the length would
// take hours here.
TEST(ReleaseNotes, HugeNotesFullOfAmpersandsAreCutQuickly)
{
    constexpr std::size_t feed_limit = 16u * 1024u * 1024u;
    const std::string unterminated = "<p>" + std::string(feed_limit - 3, '&');
    EXPECT_EQ(shown(unterminated), std::string(10000, '&') + cut_mark);

    std::string entities = "<p>";
    while (entities.size() + 5 <= feed_limit)
        entities += "&amp;";
    EXPECT_EQ(shown(entities), std::string(10000, '&') + cut_mark);

    const std::string plain(feed_limit, '&');  // no markup: kept as written, then cut
    EXPECT_EQ(shown(plain), std::string(10000, '&') + cut_mark);
}

TEST(ReleaseNotes, LongNotesAreCutAndSaySo)
{
    std::string notes;
    for (int i = 0; i < 3000; ++i) {
        notes += "<p>Change " + std::to_string(i) + "</p>";
    }
    const Spans spans = note_spans(notes);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.back().text,
              "\n\n[The release notes are longer; only their first 10000 characters are shown.]");
    std::size_t characters = 0;
    for (const NoteSpan& span : spans) {
        characters += span.text.size();
    }
    EXPECT_LT(characters, 10200u);
}

}  // namespace
