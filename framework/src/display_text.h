// Text from the feed made fit for display: release notes in HTML become plain text, and any
// text that reaches a terminal or a dialog is valid UTF-8 without control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::update {

// Plain text from release notes. Text without markup (no '<' followed by a letter, '/' or '!')
// is kept as it is. Otherwise, simply and without a full HTML parser: comments and the content
// of <script> and <style> go; <br>, <p>, <div>, <h1>..<h6>, <ul>, <ol>, <tr>, <table>, <pre>,
// <blockquote> and <hr> end a line, <li> starts a line with "- "; every other tag goes; the
// entities &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric ones are decoded; blanks collapse
// to one space, lines are trimmed, and at most one empty line stands between paragraphs.
std::string plain_text_from_html(std::string_view html);

// Release notes as a dialog or the terminal shows them: plain text as above, cut after
// max_shown_release_notes characters, and then ending in a line that says they were cut.
inline constexpr std::size_t max_shown_release_notes = 10000;
std::string shown_release_notes(std::string_view notes);

// Valid UTF-8 (invalid bytes repaired) with control characters removed, except line feeds and
// tabs, so that feed text cannot steer a terminal; also without the characters that show
// nothing but change how the text around them shows (bidirectional controls, zero-width and
// other format characters), so that feed text cannot pass for other text. Line and paragraph
// separators become line feeds.
std::string printable(std::string_view text);

// A URL from the feed as shown for the user to read or copy: every character that printable()
// would drop, and blanks, percent-encoded (the URL names the same resource and hides nothing);
// bytes that are not UTF-8 become U+FFFD.
std::string visible_url(std::string_view url);

// Decodes the HTML entity at text[pos] == '&' (&amp; &lt; &gt; &quot; &apos; &nbsp; and numeric
// ones) into `out`; the length consumed, or 0 when no known entity starts there.
std::size_t decode_html_entity(std::string_view text, std::size_t pos, std::string& out);

}  // namespace tavrel::update
