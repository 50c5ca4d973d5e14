// Release notes from the feed as formatted text: a safe subset of HTML (paragraphs, line breaks,
// headings, lists, bold, italic, code, links) read into runs of text with a style, for the
// dialog to format and the terminal to print. Nothing is fetched and nothing runs: images are
// shown as their text, links are kept only for http, https and mailto, and elements outside
// the subset are shown as their text (script and style as nothing). Pure, no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel::update {

enum NoteStyle : unsigned {
    note_bold = 1,
    note_italic = 2,
    note_code = 4,
    note_heading = 8,
};

struct NoteSpan {
    std::string text;    // printable UTF-8; paragraph and line breaks are "\n"
    unsigned style = 0;  // NoteStyle bits
    std::string link;    // http(s) or mailto URL, percent-encoded where it hid anything; or empty

    bool operator==(const NoteSpan&) const = default;
};

// The notes as spans, with adjacent spans of the same style and link merged. Notes without
// markup are one plain span. At most max_note_characters characters are kept; longer notes end
// with a line saying they were cut.
inline constexpr std::size_t max_note_characters = 10000;
std::vector<NoteSpan> note_spans(std::string_view notes);

// The spans as plain text for a terminal or the log: each link's text followed by its URL in
// parentheses (unless the text is the URL).
std::string note_text(const std::vector<NoteSpan>& spans);

}  // namespace tavrel::update
