// Markdown release notes as publish turns them into the HTML subset installations format: a
// table of sources and the HTML they give, and the formatted notes an installation then shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/markdown.h"

namespace {

TEST(Markdown, EachMarkTurnsIntoTheSubset)
{
    struct Case {
        const char* markdown;
        const char* html;
    };
    const std::vector<Case> cases = {
        {"Plain words\nin one paragraph.", "<p>Plain words in one paragraph.</p>"},
        {"One.\n\nTwo.", "<p>One.</p>\n<p>Two.</p>"},
        {"# New\n## Fixed", "<h1>New</h1>\n<h2>Fixed</h2>"},
        {"#hashtag is text", "<p>#hashtag is text</p>"},
        {"- one\n- two\n\n1. first\n2. second", "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<ol>\n<li>first</li>\n<li>second</li>\n</ol>"},
        {"* star\n+ plus", "<ul>\n<li>star</li>\n<li>plus</li>\n</ul>"},
        {"**bold**, *italic*, _also_ and `code()`",
         "<p><b>bold</b>, <i>italic</i>, <i>also</i> and <code>code()</code></p>"},
        {"snake_case_name stays", "<p>snake_case_name stays</p>"},
        {"See [the changelog](https://example.com/c?a=1&b=2).",
         "<p>See <a href=\"https://example.com/c?a=1&amp;b=2\">the changelog</a>.</p>"},
        {"Mail <https://example.com/x>", "<p>Mail <a href=\"https://example.com/x\">https://example.com/x</a></p>"},
        {"line one  \nline two", "<p>line one<br>line two</p>"},
        {"```\n<b>not bold</b>\n  kept\n```", "<pre>&lt;b&gt;not bold&lt;/b&gt;\n  kept\n</pre>"},
        // HTML in the Markdown, and an image, stay text.
        {"<script>alert(1)</script> & <b>x</b>", "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;x&lt;/b&gt;</p>"},
        {"![shot](https://example.com/a.png)", "<p>!<a href=\"https://example.com/a.png\">shot</a></p>"},
        {"\\*not italic\\*", "<p>*not italic*</p>"},
        {"unclosed `tick and [bracket", "<p>unclosed `tick and [bracket</p>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::markdown_to_html(c.markdown), c.html) << c.markdown;
    }
}

}  // namespace
