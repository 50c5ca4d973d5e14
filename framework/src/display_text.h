// Text from the feed made fit for display: any text that reaches a terminal or a dialog is valid
// UTF-8 without control or hidden characters, and URLs show what they would hide. The release
// notes' HTML subset is read by release_notes.h, which decodes entities with this file's rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::update {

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
