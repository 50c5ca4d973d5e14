// Release notes written in Markdown, turned at publish time into the HTML subset that
// installations format (paragraphs, headings, lists, bold, italic, code, links): so the feed
// carries one format, and installations of any version read it. What the subset does not know
// (raw HTML among the Markdown, images) stays text.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// The notes as HTML of the subset: "#" headings, paragraphs, "-", "*", "+" and "1." lists,
// fenced code blocks, **bold**, *italic* and _italic_, `code`, [text](url) and <url> links, a
// hard line break from two trailing blanks. Every character of the source that HTML gives a
// meaning is escaped, so HTML written in the Markdown shows as text.
std::string markdown_to_html(std::string_view markdown);

}  // namespace tavrel
