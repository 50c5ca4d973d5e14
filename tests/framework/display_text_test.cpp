// Release notes as displayed: HTML reduced to plain text, plain text kept, and feed text made
// safe for a terminal.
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::update::printable(c.text), c.expected) << c.text;
    }
}

}  // namespace
