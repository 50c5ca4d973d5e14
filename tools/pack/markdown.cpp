// Markdown to the release notes' HTML subset (see markdown.h): a line-by-line pass for blocks,
// then a left-to-right pass over each block's text for inline marks.
#include "tools/pack/markdown.h"

#include <vector>

namespace tavrel {
namespace {

// Works in one pass over the source, so the "&" of an entity it has just written is not escaped
// again: "a<b" gives "a&lt;b". The double quote is included because the result also goes inside
// href="..."; a single quote can pass, since the attributes written here use double quotes.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool is_blank_line(std::string_view line)
{
    // An empty line counts as blank too, since the search finds nothing in it either.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Inline marks of one block's text.
std::string inline_html(std::string_view text)
{
    std::string out;
    // Open or closed state of the two toggling marks. Each call has its own, so the text of a
    // link, converted by a nested call, starts with both off and closes what it opened before the
    // "</a>".
    bool bold = false;
    bool italic = false;
    // The order of the branches decides which mark wins at a position. A branch that takes more
    // than one character leaves i on the last one it used, and the loop's own step then moves past
    // it.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested first, so an escaped mark cannot open anything: "\*" gives a plain "*". A
        // backslash before another character, or at the very end, falls through and is kept as
        // text.
        if (c == '\\' && i + 1 < text.size() && std::string_view("\\`*_[]()<>#+-.!").find(text[i + 1]) != std::string_view::npos) {
            out += escaped(text.substr(++i, 1));
        } else if (c == '`') {
            const std::size_t end = text.find('`', i + 1);
            // Without a closing backtick the mark is literal, and the text after it is still
            // searched for other marks.
            if (end == std::string_view::npos) {
                out += '`';
                continue;
            }
            // Escaped but not passed to inline_html, so stars, brackets and backslashes inside
            // code stay as typed.
            out += "<code>" + escaped(text.substr(i + 1, end - i - 1)) + "</code>";
            i = end;
        } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            // Has to be tested before the single star below, which would otherwise read "**" as
            // italic opened and closed at once.
            out += bold ? "</b>" : "<b>";
            bold = !bold;
            ++i;
        } else if ((c == '*' || c == '_') && (c == '*' || i == 0 || text[i - 1] == ' ' || italic)) {
            // An underscore opens italic only at the start of the text or after a space, so the
            // one in "snake_case" stays text; once italic is open, the next underscore closes it.
            out += italic ? "</i>" : "<i>";
            italic = !italic;
        } else if (c == '[') {
            const std::size_t close = text.find("](", i);
            // Passes npos on when there is no "](", so the one test below covers both a missing
            // "](" and a missing ")".
            const std::size_t end = close == std::string_view::npos ? close : text.find(')', close);
            if (end == std::string_view::npos) {
                out += '[';
                continue;
            }
            // The 2 skips the "](" itself. For "[a](b)" with i at 0, close is 2 and end is 5, so
            // the address is substr(4, 1), "b", and the text is substr(1, 1), "a".
            out += "<a href=\"" + escaped(text.substr(close + 2, end - close - 2)) + "\">" +
                   inline_html(text.substr(i + 1, close - i - 1)) + "</a>";
            i = end;
        } else if (c == '<' && (text.substr(i + 1).starts_with("http://") || text.substr(i + 1).starts_with("https://"))) {
            const std::size_t end = text.find('>', i);
            if (end == std::string_view::npos) {
                out += "&lt;";
                continue;
            }
            const std::string url = escaped(text.substr(i + 1, end - i - 1));
            out += "<a href=\"" + url + "\">" + url + "</a>";
            i = end;
        } else if (c == '\n') {
            out += '\n';
        } else {
            out += escaped(text.substr(i, 1));
        }
    }
    // A mark left open is closed here, so it cannot run on into the next block.
    if (italic)
        out += "</i>";
    if (bold)
        out += "</b>";
    return out;
}

// The marker of a list item ("-", "*", "+" or digits and "."), and the text after it; none
// when `line` starts no item.
bool list_item(std::string_view line, bool& ordered, std::string_view& text)
{
    const std::size_t start = line.find_first_not_of(' ');
    // Up to three leading spaces are accepted and then dropped, so an item indented by two joins
    // the same list as its neighbours.
    if (start == std::string_view::npos || start > 3)
        return false;
    line.remove_prefix(start);
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
        ordered = false;
        text = line.substr(2);
        return true;
    }
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // The bound on digits + 1 guards both reads that follow. "12. Fix" has two digits, so the text
    // starts at index 4; "3.5 times" is no item, because no space follows the dot.
    if (digits > 0 && digits + 1 < line.size() && line[digits] == '.' && line[digits + 1] == ' ') {
        ordered = true;
        text = line.substr(digits + 2);
        return true;
    }
    return false;
}

}  // namespace

std::string markdown_to_html(std::string_view markdown)
{
    std::vector<std::string_view> lines;
    // With "<=", text that ends in a newline yields a last empty line, which the block pass treats
    // as blank. For "a\n" start goes 0, 2, 3 and the lines are "a" and "". The views point into
    // `markdown` and hold no copy.
    for (std::size_t start = 0; start <= markdown.size();) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos)
            end = markdown.size();
        std::string_view line = markdown.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::string html;
    std::string paragraph;
    std::string list;  // "ul" or "ol" while a list is open
    auto close_paragraph = [&] {
        while (paragraph.ends_with(' '))
            paragraph.pop_back();
        if (!paragraph.empty())
            html += "<p>" + inline_html(paragraph) + "</p>\n";
        paragraph.clear();
    };
    auto close_list = [&] {
        if (!list.empty())
            html += "</" + list + ">\n";
        list.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with("```")) {
            close_paragraph();
            close_list();
            std::string code;
            // Steps past the opening fence, whose remaining text is dropped, and stops on the
            // closing one, which the outer loop's step then skips. A fence that is not closed
            // takes in the rest of the document.
            for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i)
                code += std::string(lines[i]) + "\n";
            html += "<pre>" + escaped(code) + "</pre>\n";
            continue;
        }
        if (is_blank_line(line)) {
            close_paragraph();
            close_list();
            continue;
        }
        std::size_t level = 0;
        // Counts up to seven, one more than a heading may have, so that "####### x" stops at level
        // 7 and is left as paragraph text instead of passing for level 6.
        while (level < line.size() && level < 7 && line[level] == '#')
            ++level;
        if (level >= 1 && level <= 6 && level < line.size() && line[level] == ' ') {
            close_paragraph();
            close_list();
            const std::string n = std::to_string(level);
            html += "<h" + n + ">" + inline_html(line.substr(level + 1)) + "</h" + n + ">\n";
            continue;
        }
        bool ordered = false;
        std::string_view item;
        if (list_item(line, ordered, item)) {
            close_paragraph();
            const std::string kind = ordered ? "ol" : "ul";
            // Items of the same kind extend the open list; a change between bullets and numbers
            // closes it and opens the other.
            if (list != kind) {
                close_list();
                html += "<" + kind + ">\n";
                list = kind;
            }
            html += "<li>" + inline_html(item) + "</li>\n";
            continue;
        }
        close_list();
        // Must be read from the line itself, as the next step cuts the trailing blanks off.
        const bool hard_break = line.ends_with("  ");
        paragraph += std::string(line.substr(0, line.find_last_not_of(' ') + 1));
        paragraph += hard_break ? "<br>" : " ";
        if (hard_break) {
            // Kept as a mark through inline_html, which escapes everything else.
            paragraph.replace(paragraph.size() - 4, 4, "\x01");
        }
    }
    close_paragraph();
    close_list();
    // The marks turn into tags only now, after every inline_html call, which would have escaped
    // the "<" and ">" of a "<br>" put in earlier.
    std::string out;
    for (char c : html)
        out += c == '\x01' ? std::string("<br>") : std::string(1, c);
    while (out.ends_with('\n'))
        out.pop_back();
    return out;
}

}  // namespace tavrel
