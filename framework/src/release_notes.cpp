// The release notes' HTML subset (see release_notes.h): one pass over the text, without a full
// HTML parser. Tags change the style of the text that follows; block elements ask for a line or
// paragraph break, which is written only before more text, so the notes never end in blank lines.
#include "framework/src/release_notes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "framework/src/display_text.h"
#include "messages/messages.h"

namespace tavrel::update {
namespace {

// Turns the notes into runs of text that share one style and link, and flattens such runs into one
// string. note_spans() gives text without tags straight to a Builder; otherwise it cuts the text
// at the tags read_tag() accepts, hands over the stretch before each in the style still in force,
// and only then applies the tag. The Builder holds blanks and breaks back until more text comes,
// and counts characters against max_note_characters. The finished spans pass through printable().
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the original too; the search for the end of a script relies on this.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':';
}

// Looks at the character after each '<', so "a < b" and "<3" stay plain text. A single match sends
// the whole text down the markup path, where line ends outside <pre> count as mere blanks.
bool has_markup(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char next = text[i + 1];
        if (text[i] == '<' && ((lower(next) >= 'a' && lower(next) <= 'z') || next == '/' || next == '!'))
            return true;
    }
    return false;
}

std::string decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // A result of 0 means that no entity starts here, and the '&' is then kept as written.
            if (const std::size_t used = decode_html_entity(text, i, out)) {
                // One less than the entity's length, because the loop's own ++i adds the last
                // step.
                i += used - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A link the dialog may hand to the desktop: http, https or mailto, nothing else (javascript:,
// data:, file: and relative links are shown as text).
std::optional<std::string> followable(std::string_view href)
{
    // Entities are decoded before the scheme is checked, so the check sees the same URL that the
    // link will carry.
    std::string url = decoded(href);
    // For a href of blanks only, find_first_not_of gives npos and everything is erased; the next
    // line then computes npos + 1 = 0, which is harmless on the empty string.
    url.erase(0, url.find_first_not_of(" \t\r\n"));
    url.erase(url.find_last_not_of(" \t\r\n") + 1);
    const std::string scheme = lowered(url.substr(0, url.find(':')));
    // The test for a colon is needed as well: without one, substr takes the whole string, and a
    // relative link named "http" would pass as a scheme.
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https" && scheme != "mailto"))
        return std::nullopt;
    // Turns down forms such as "http:page", which have the scheme but no "//"; mailto has none by
    // nature.
    if (scheme != "mailto" && !lowered(url).starts_with(scheme + "://"))
        return std::nullopt;
    return visible_url(url);
}

struct Tag {
    std::string name;  // lower case
    bool closing = false;
    bool self_closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // name lower case, value raw

    // The first of several attributes with the same name wins. A missing one reads as empty, so an
    // <a> without href gets no followable link.
    std::string attribute(std::string_view wanted) const
    {
        for (const auto& [key, value] : attributes)
            if (key == wanted)
                return value;
        return "";
    }
};

// The tag that starts at text[i] == '<', and the index after it; none when it is no tag.
std::optional<std::pair<Tag, std::size_t>> read_tag(std::string_view text, std::size_t i)
{
    Tag tag;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '/') {
        tag.closing = true;
        ++j;
    }
    const std::size_t name_start = j;
    while (j < text.size() && is_name_char(text[j]))
        ++j;
    // "</>" or a '<' before a blank has no name; the caller then leaves the '<' in the text.
    if (j == name_start)
        return std::nullopt;
    tag.name = lowered(text.substr(name_start, j - name_start));
    while (j < text.size() && text[j] != '>') {
        if (is_blank(text[j])) {
            ++j;
            continue;
        }
        if (text[j] == '/') {
            tag.self_closing = true;
            ++j;
            continue;
        }
        const std::size_t attribute_start = j;
        while (j < text.size() && !is_blank(text[j]) && text[j] != '=' && text[j] != '>' && text[j] != '/')
            ++j;
        std::string name = lowered(text.substr(attribute_start, j - attribute_start));
        std::string value;
        if (j < text.size() && text[j] == '=') {
            ++j;
            if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
                const char quote = text[j++];
                const std::size_t end = text.find(quote, j);
                // An unclosed quote makes the whole thing no tag, rather than swallowing the rest
                // of the notes. Inside closed quotes a '>' is part of the value.
                if (end == std::string_view::npos)
                    return std::nullopt;
                value = std::string(text.substr(j, end - j));
                j = end + 1;
            } else {
                const std::size_t value_start = j;
                while (j < text.size() && !is_blank(text[j]) && text[j] != '>')
                    ++j;
                value = std::string(text.substr(value_start, j - value_start));
            }
        }
        if (name.empty())
            ++j;
        else
            tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    if (j >= text.size())
        return std::nullopt;
    return std::pair{std::move(tag), j + 1};
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Collects the spans. The caller sets style and link before each text() call; neighbouring pieces
// with the same style and link grow one span.
class Builder {
public:
    std::vector<NoteSpan> spans;
    bool cut = false;

    void text(std::string_view raw, bool keep_blanks)
    {
        for (char c : raw) {
            if (cut)
                return;
            if (keep_blanks && c == '\n') {
                line_break();
                continue;
            }
            if (is_blank(c) && !keep_blanks) {
                // A run of blanks leaves one pending space, and none at the start of a line. The
                // flag outlives the call, so the space in "<b>a</b> b" survives the tag between
                // them.
                pending_space_ = !at_line_start_;
                continue;
            }
            if (c == '\r')
                continue;
            flush_breaks();
            if (pending_space_) {
                append(" ", true);
                pending_space_ = false;
            }
            // Goes byte by byte, yet the limit cannot split a UTF-8 character: only its first byte
            // is counted, so the cut falls before that byte, and the following bytes of an
            // accepted character still fit.
            append(std::string(1, c));
            at_line_start_ = false;
        }
    }
    // The maximum keeps a paragraph break that is already pending. Before the first span nothing
    // is requested, so the notes do not open with empty lines.
    void line_break() { breaks_ = std::max(breaks_, spans.empty() ? 0 : 1); at_line_start_ = true; pending_space_ = false; }
    // Sets the count instead of adding to it: "</p><p>" asks twice and still gives two newlines,
    // one blank line.
    void paragraph_break() { breaks_ = spans.empty() ? 0 : 2; at_line_start_ = true; pending_space_ = false; }
    // Adds up, unlike the other two: one <br> ends the line, a second leaves a blank line, and
    // further ones change nothing.
    void extra_line() { breaks_ = std::min(breaks_ + 1, 2); at_line_start_ = true; pending_space_ = false; }

    unsigned style = 0;
    std::string link;

private:
    void flush_breaks()
    {
        if (breaks_ > 0 && !spans.empty())
            append(std::string(static_cast<std::size_t>(breaks_), '\n'), true);
        breaks_ = 0;
    }
    // Appends `piece` in the current style; `between` (a blank or a break between words) goes
    // with the text before it instead, unless that is a link, so that a link's text and the
    // URL the terminal prints after it never take in the space around it.
    void append(const std::string& piece, bool between = false)
    {
        // Counts all bytes but UTF-8 continuation bytes, so "é" (C3 A9) is one character. Pending
        // spaces, breaks and bullets count too.
        for (char c : piece)
            characters_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (characters_ > max_note_characters) {
            cut = true;
            return;
        }
        // Within one link the space stays in the link's span. After a link has ended it starts a
        // new span with no style or link, which plain text that follows then joins.
        if (between && !spans.empty() && (spans.back().link.empty() || spans.back().link == link)) {
            spans.back().text += piece;
            return;
        }
        const unsigned piece_style = between ? 0 : style;
        const std::string piece_link = between ? std::string() : link;
        if (!spans.empty() && spans.back().style == piece_style && spans.back().link == piece_link)
            spans.back().text += piece;
        else
            spans.push_back({piece, piece_style, piece_link});
    }
    int breaks_ = 0;
    bool at_line_start_ = true;
    bool pending_space_ = false;
    std::size_t characters_ = 0;
};

struct List {
    bool ordered = false;
    int next = 1;
};

}  // namespace

std::vector<NoteSpan> note_spans(std::string_view notes)
{
    Builder out;
    // Plain notes keep their runs of blanks, and entities in them are not decoded: "&amp;" is
    // shown as typed.
    if (!has_markup(notes)) {
        std::string text;
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (!(notes[i] == '\r' && i + 1 < notes.size() && notes[i + 1] == '\n'))
                text += notes[i];
        out.text(text, true);
    } else {
        // Depths rather than flags, so in "<b><strong>x</strong>y</b>" the y is still bold.
        int bold = 0, italic = 0, code = 0, heading = 0, pre = 0;
        std::vector<std::optional<std::string>> links;  // open <a>: its followable URL, or none
        std::vector<List> lists;
        auto restyle = [&] {
            out.style = (bold > 0 ? note_bold : 0u) | (italic > 0 ? note_italic : 0u) |
                        (code > 0 || pre > 0 ? note_code : 0u) | (heading > 0 ? note_heading : 0u);
            // Takes the innermost open <a> with a followable URL. One without still has an entry
            // in links, so that its </a> removes that entry and not the outer link's.
            out.link.clear();
            for (auto it = links.rbegin(); it != links.rend(); ++it)
                if (*it) {
                    out.link = **it;
                    break;
                }
        };
        // Stops at zero, so that a stray closing tag does not cancel a later opening one.
        auto count = [](int& depth, bool closing) { depth = closing ? std::max(0, depth - 1) : depth + 1; };
        std::size_t i = 0;
        std::size_t text_start = 0;
        // Writes the text since the last tag. Decoding happens after the tags are split off, so
        // "&lt;b&gt;" shows as "<b>" and does not act as a tag.
        auto flush_text = [&](std::size_t end) {
            if (end > text_start)
                out.text(decoded(notes.substr(text_start, end - text_start)), pre > 0);
        };
        while (i < notes.size() && !out.cut) {
            if (notes[i] != '<') {
                ++i;
                continue;
            }
            if (notes.substr(i, 4) == "<!--") {
                flush_text(i);
                const std::size_t end = notes.find("-->", i + 4);
                // A comment that is never closed takes the rest of the notes with it.
                i = end == std::string_view::npos ? notes.size() : end + 3;
                text_start = i;
                continue;
            }
            if (notes.substr(i, 2) == "<!" || notes.substr(i, 2) == "<?") {
                flush_text(i);
                const std::size_t end = notes.find('>', i);
                i = end == std::string_view::npos ? notes.size() : end + 1;
                text_start = i;
                continue;
            }
            const auto read = read_tag(notes, i);
            if (!read) {
                // text_start stays where it is, so the '<' is written with the text around it.
                ++i;  // a '<' that starts no tag is text
                continue;
            }
            // Must come before the tag takes effect: the text ahead of a "</b>" still belongs to
            // the bold part.
            flush_text(i);
            const Tag& tag = read->first;
            i = read->second;
            text_start = i;
            const std::string& name = tag.name;
            if (!tag.closing && (name == "script" || name == "style")) {
                // Never shown, never run: everything up to the closing tag goes.
                const std::size_t end = lowered(notes.substr(i)).find("</" + name);
                // Stops at the closing tag, not after it; the next round reads it as an ordinary
                // tag that changes nothing.
                i = end == std::string::npos ? notes.size() : i + end;
                text_start = i;
                continue;
            }
            if (one_of(name, {"b", "strong"})) {
                count(bold, tag.closing);
            } else if (one_of(name, {"i", "em"})) {
                count(italic, tag.closing);
            } else if (one_of(name, {"code", "tt", "kbd", "samp"})) {
                count(code, tag.closing);
            } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
                out.paragraph_break();
                count(heading, tag.closing);
            } else if (name == "pre") {
                out.paragraph_break();
                count(pre, tag.closing);
            } else if (one_of(name, {"p", "div", "blockquote", "table", "section", "article", "header",
                                     "footer", "hr"})) {
                out.paragraph_break();
            } else if (one_of(name, {"tr", "dt", "dd"})) {
                out.line_break();
            } else if (name == "br") {
                out.extra_line();
            } else if (name == "ul" || name == "ol") {
                // The size is compared after the push or pop: opening an inner list gives 2 > 1
                // and closing it 1 > 0, both a line break; the outermost list gives 1 > 1 and 0 >
                // 0, both a paragraph break.
                if (tag.closing && !lists.empty())
                    lists.pop_back();
                else if (!tag.closing)
                    lists.push_back({name == "ol", 1});
                // A list inside a list item goes on in the next line; others stand apart.
                if (lists.size() > (tag.closing ? 0u : 1u))
                    out.line_break();
                else
                    out.paragraph_break();
            } else if (name == "li" && !tag.closing) {
                out.line_break();
                restyle();
                const unsigned style = out.style;
                const std::string link = out.link;
                // The bullet or number is written without style or link, so an <li> inside <b> or
                // <a> does not mark its bullet.
                out.style = 0;
                out.link.clear();
                // Two blanks for each level below the first, so four at the third. The size test
                // keeps the unsigned subtraction from wrapping when an <li> stands outside a list;
                // such an item gets a plain bullet.
                std::string bullet(lists.size() > 1 ? 2 * (lists.size() - 1) : 0, ' ');
                bullet += !lists.empty() && lists.back().ordered ? std::to_string(lists.back().next++) + ". "
                                                                 : "\u2022 ";
                // Blanks are kept here, since the indentation would otherwise be dropped at the
                // start of the line.
                out.text(bullet, true);
                out.style = style;
                out.link = link;
            } else if (name == "a") {
                if (tag.closing) {
                    if (!links.empty())
                        links.pop_back();
                } else if (!tag.self_closing) {
                    links.push_back(followable(tag.attribute("href")));
                }
            } else if (name == "img" && !tag.closing) {
                // Never loaded: an image is its description.
                const std::string alt = decoded(tag.attribute("alt"));
                restyle();
                out.text(alt.empty() ? messages::text(messages::Text::notes_image)
                                     : messages::text(messages::Text::notes_image_described, {alt}),
                         false);
            }
            restyle();
        }
        // Writes what follows the last tag; after a cut, text() ignores it.
        flush_text(i);
    }
    std::vector<NoteSpan> spans = std::move(out.spans);
    // Runs on whole spans, because the Builder receives single bytes and could not judge a
    // multi-byte character.
    for (NoteSpan& span : spans)
        span.text = printable(span.text);
    // Added past the Builder, so the notice is not subject to the limit it reports.
    if (out.cut)
        spans.push_back({"\n\n" + messages::text(messages::Text::notes_cut,
                                                  {std::to_string(max_note_characters)}),
                         0, ""});
    return spans;
}

std::string note_text(const std::vector<NoteSpan>& spans)
{
    std::string text;
    for (const NoteSpan& span : spans) {
        text += span.text;
        // A link whose text is its own URL is printed once; others become "text (URL)".
        if (!span.link.empty() && span.text != span.link)
            text += " (" + span.link + ")";
    }
    return text;
}

}  // namespace tavrel::update
