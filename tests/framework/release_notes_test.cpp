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
        {"<p>\u202eevil\u202c\x01</p>", {{"evil", 0, ""}}},  // hidden controls dropped
        {"<p></p><p>  </p><p>Only</p><p></p>", {{"Only", 0, ""}}},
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
