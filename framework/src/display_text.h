// Text from the feed made fit for display: release notes in HTML become plain text, and any
// text that reaches a terminal or a dialog is valid UTF-8 without control characters.
#pragma once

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

// Valid UTF-8 (invalid bytes repaired) with control characters removed, except line feeds and
// tabs, so that feed text cannot steer a terminal.
std::string printable(std::string_view text);

}  // namespace tavrel::update
