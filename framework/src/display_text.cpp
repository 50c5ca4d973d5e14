// Feed text made safe for a dialog or a terminal, URLs made visible, and HTML entities decoded
// for the release notes' reader (rules in display_text.h).
#include "framework/src/display_text.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace tavrel::update {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void append_utf8(std::string& out, std::uint32_t code_point)
{
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        code_point = 0xFFFD;
    }
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Decodes the entity at text[pos] == '&' into `out`; returns the length consumed, 0 when the
// text there is no entity this stripper knows (the '&' then stands as it is).
std::size_t decode_entity(std::string_view text, std::size_t pos, std::string& out)
{
    // The longest entity known here, "&#x10FFFF;", or a numeric one with leading zeros, is
    // short: the search for ';' looks no further, so that notes full of '&' decode in linear
    // time.
    constexpr std::size_t longest_entity = 11;
    const std::size_t found = text.substr(pos, longest_entity).find(';');
    if (found == std::string_view::npos) {
        return 0;
    }
    const std::size_t end = pos + found;
    const std::string_view name = text.substr(pos + 1, end - pos - 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named = {{
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
    for (const auto& [entity, replacement] : named) {
        if (name == entity) {
            out += replacement;
            return end - pos + 1;
        }
    }
    if (name.size() < 2 || name[0] != '#') {
        return 0;
    }
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
        return 0;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && lower(c) >= 'a' && lower(c) <= 'f') {
            digit = lower(c) - 'a' + 10;
        }
        if (digit < 0) {
            return 0;
        }
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) {
            value = 0x110000;  // out of range: becomes U+FFFD, and cannot overflow
        }
    }
    append_utf8(out, value);
    return end - pos + 1;
}

// The code point of the valid UTF-8 sequence at text[i], and its length in bytes.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k])); };
    const std::uint32_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    if (lead < 0xE0) {
        return {((lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    }
    if (lead < 0xF0) {
        return {((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
    }
    return {((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                (byte(3) & 0x3F),
            4};
}

// Control characters steer a terminal; line feeds and tabs are kept as the layout of the text.
bool is_control(std::uint32_t c)
{
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

// Characters that show nothing but can change how the text around them shows: the format
// characters (Unicode's category Cf: the bidirectional embeddings, overrides and isolates, the
// zero-width characters, the byte-order mark, the tag characters), the combining grapheme
// joiner and the Hangul fillers. Feed text that holds them could look like something it is not
// (a name spelt backwards that reads as another, a URL that hides its end).
bool is_hidden(std::uint32_t c)
{
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 25> ranges = {{
        {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605}, {0x061C, 0x061C},
        {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2},
        {0x115F, 0x1160}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
        {0x2060, 0x2064}, {0x2066, 0x206F}, {0x3164, 0x3164}, {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}}};
    for (const auto& [first, last] : ranges) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

// Unicode's line and paragraph separators, which break a line as a line feed does.
bool is_line_separator(std::uint32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string printable(std::string_view text)
{
    const std::string valid = platform::repair_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto [c, length] = code_point_at(valid, i);
        if (is_line_separator(c)) {
            out += '\n';
        } else if (!is_control(c) && !is_hidden(c)) {
            out.append(valid, i, length);
        }
        i += length;
    }
    return out;
}

std::string visible_url(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string valid = platform::repair_utf8(url);
    std::string out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto [c, length] = code_point_at(valid, i);
        if (is_control(c) || is_hidden(c) || is_line_separator(c) || c == ' ' || c == '\n' ||
            c == '\t') {
            for (std::size_t k = i; k < i + length; ++k) {
                const auto byte = static_cast<unsigned char>(valid[k]);
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            }
        } else {
            out.append(valid, i, length);
        }
        i += length;
    }
    return out;
}

std::size_t decode_html_entity(std::string_view text, std::size_t pos, std::string& out)
{
    return decode_entity(text, pos, out);
}

}  // namespace tavrel::update
