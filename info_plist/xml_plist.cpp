// Reads an XML property list with pugixml and takes from it what libplist's own XML reader would
// take. pugixml builds its tree in a loop and frees it page by page, so no file can overflow the
// stack; the tree is measured for depth before anything else, and the checks below run at most
// max_depth levels deep. The document is parsed with every node kept as written (no entity or
// line-end conversion), so that text is assembled the way libplist assembles it; where the two
// parsers could read the same bytes differently, the file is refused.
#include "info_plist/xml_plist.h"

#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "info_plist/keys.h"

namespace tavrel::info_plist {
namespace {

// Every kind of node is kept, text as written: whitespace, comments, processing instructions,
// the declaration, the document type; text outside the top element too (parse_fragment), which
// the default would drop unseen.
constexpr unsigned parse_options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_ws_pcdata | pugi::parse_fragment;

enum class Kind { dict, array, key, string, integer, real, yes, no, date, data, unknown };

Kind kind_of(const char* name)
{
    static constexpr struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"dict", Kind::dict},     {"array", Kind::array},     {"key", Kind::key},
                 {"string", Kind::string}, {"integer", Kind::integer}, {"real", Kind::real},
                 {"true", Kind::yes},      {"false", Kind::no},        {"date", Kind::date},
                 {"data", Kind::data}};
    for (const auto& entry : kinds) {
        if (std::strcmp(name, entry.name) == 0) {
            return entry.kind;
        }
    }
    return Kind::unknown;
}

// The blanks libplist skips between and before values.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool all_blank(const char* text)
{
    for (; *text; ++text) {
        if (!is_blank(*text)) {
            return false;
        }
    }
    return true;
}

std::size_t count_of(const char* text, char c)
{
    std::size_t count = 0;
    for (; *text; ++text) {
        count += *text == c;
    }
    return count;
}

// libplist finds the end of a tag by skipping double-quoted runs only: attribute values holding
// quotes or angle brackets could end the tag elsewhere for it than for pugixml.
bool plain_attributes(pugi::xml_node node)
{
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (std::strpbrk(attribute.value(), "\"'<>") != nullptr) {
            return false;
        }
    }
    return true;
}

// The XML declaration, with which `bytes` starts: pugixml ends it at its first "/>" or "?>",
// libplist at its first "?>" outside double quotes. They agree when no '/' or '>' comes before
// the first "?>" and the double quotes before it pair up.
bool plain_declaration(std::string_view bytes)
{
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    return declaration.size() < bytes.size() && declaration.find_first_of("/>") == std::string_view::npos &&
           std::count(declaration.begin(), declaration.end(), '"') % 2 == 0;
}

// A node between values (in a dictionary, an array or around the top element) that libplist
// skips just as pugixml does: blanks, comments, and instructions whose quotes pair up.
bool skipped_alike(pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_pcdata:
        return all_blank(node.value());
    case pugi::node_comment:
        return true;
    case pugi::node_pi:
        return count_of(node.value(), '"') % 2 == 0;
    default:
        return false;
    }
}

// The deepest nesting of elements below `root` (a top element counts as one level), measured
// without recursion; stops counting once past `limit`.
std::size_t element_depth(pugi::xml_node root, std::size_t limit)
{
    std::size_t deepest = 0;
    std::size_t depth = 0;  // the elements open above `at`
    pugi::xml_node at = root.first_child();
    while (at) {
        if (at.type() == pugi::node_element) {
            deepest = std::max(deepest, depth + 1);
            if (deepest > limit) {
                return deepest;
            }
            if (at.first_child()) {
                ++depth;
                at = at.first_child();
                continue;
            }
        }
        while (!at.next_sibling()) {
            at = at.parent();
            if (at == root) {
                return deepest;
            }
            --depth;
        }
        at = at.next_sibling();
    }
    return deepest;
}

void append_utf8(std::string& out, std::uint32_t code)
{
    // As libplist writes a character reference: surrogate code points too, in three bytes.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character a numeric reference's name ("#65", "#x41") stands for, within libplist's bounds
// (eight characters at most, 1 to U+10FFFF); none otherwise.
std::optional<std::uint32_t> character_reference(std::string_view name)
{
    if (name.size() < 2 || name.size() > 8 || name[0] != '#') {
        return std::nullopt;
    }
    std::string_view digits = name.substr(1);
    std::uint32_t base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        digits.remove_prefix(1);
        base = 16;
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t code = 0;
    for (char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        code = code * base + digit;  // seven digits at most: no overflow
    }
    if (code == 0 || code > 0x10FFFF) {
        return std::nullopt;
    }
    return code;
}

// Appends character data with its references replaced: the five named ones and numeric ones.
// False for any other '&', which libplist refuses or keeps as it is.
bool append_decoded(std::string& out, std::string_view text)
{
    static constexpr struct {
        std::string_view name;
        char character;
    } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t ampersand = text.find('&', at);
        out.append(text.substr(at, ampersand - at));
        if (ampersand == std::string_view::npos) {
            break;
        }
        const std::size_t semicolon = text.find(';', ampersand);
        if (semicolon == std::string_view::npos) {
            return false;
        }
        const std::string_view name = text.substr(ampersand + 1, semicolon - ampersand - 1);
        bool known = false;
        for (const auto& entity : named) {
            if (name == entity.name) {
                out += entity.character;
                known = true;
            }
        }
        if (!known) {
            const std::optional<std::uint32_t> code = character_reference(name);
            if (!code) {
                return false;
            }
            append_utf8(out, *code);
        }
        at = semicolon + 1;
    }
    return true;
}

// The text of a value element as libplist puts it together: its character data and CDATA
// sections in order, comments left out, blanks at its very start dropped when `trim_start`,
// references replaced in character data when `decode`. None when the element holds any other
// markup, or a reference that libplist would refuse or read otherwise.
std::optional<std::string> element_text(pugi::xml_node element, bool decode, bool trim_start)
{
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        const char* value = child.value();
        switch (child.type()) {
        case pugi::node_pcdata:
            if (trim_start && child == element.first_child()) {
                while (is_blank(*value)) {
                    ++value;
                }
            }
            if (!decode) {
                text += value;
            } else if (!append_decoded(text, value)) {
                return std::nullopt;
            }
            break;
        case pugi::node_cdata:
            text += value;
            break;
        case pugi::node_comment:
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

// libplist's integer: one leading sign taken off, the rest read by strtoull in base 0 (so hex
// and octal, blanks, trailing text and the saturation of an overflow as strtoull has them), and
// a minus applied to the unsigned result.
std::uint64_t integer_of(const std::string& text)
{
    const char* digits = text.c_str();
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') {
        ++digits;
    }
    const std::uint64_t magnitude = std::strtoull(digits, nullptr, 0);
    return negative ? 0 - magnitude : magnitude;
}

// libplist's real: strtod's reading. In the C locale always, where libplist would follow the
// process's (a JVM sets the user's, where "1.5" may read as 1).
double real_of(const std::string& text)
{
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);  // process lifetime
    return strtod_l(text.c_str(), nullptr, c_locale);
}

bool is_known(const std::string& key)
{
    for (const char* known : known_keys) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

bool read_dict(pugi::xml_node element, InfoPlist* info);

// Checks the value element `element` and everything below it (at most max_depth levels, as
// measured before), and sets `value` to its value when it is one the reader keeps; false when
// the file must be refused.
bool read_value(pugi::xml_node element, Value& value)
{
    if (!plain_attributes(element)) {
        return false;
    }
    const Kind kind = kind_of(element.name());
    std::optional<std::string> text;
    switch (kind) {
    case Kind::dict:
        value = {};
        return read_dict(element, nullptr);
    case Kind::array:
        value = {};
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            Value ignored;
            if (child.type() == pugi::node_element ? !read_value(child, ignored) : !skipped_alike(child)) {
                return false;
            }
        }
        return true;
    case Kind::key:
    case Kind::string:
        text = element_text(element, true, false);
        if (text) {
            value = std::move(*text);
        }
        return text.has_value();
    case Kind::unknown:
        return false;
    default:
        // The others' text is never decoded; that of booleans, dates and data is never refused
        // nor read, only the markup around it.
        text = element_text(element, false, true);
        if (kind == Kind::integer && text) {
            value = integer_of(*text);
        } else if (kind == Kind::real && text) {
            value = real_of(*text);
        } else if (kind == Kind::yes || kind == Kind::no) {
            value = kind == Kind::yes;
        } else {
            value = {};
        }
        return text.has_value();
    }
}

// Checks a dictionary: a key, then its value, and so on. As libplist has them, a <key> where a
// value belongs is that value, a string, and a last key without a value is dropped. With
// `info`, the known keys' values go there, the last of a key given twice.
bool read_dict(pugi::xml_node element, InfoPlist* info)
{
    std::optional<std::string> key;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            if (!skipped_alike(child)) {
                return false;
            }
            continue;
        }
        if (!key) {
            // libplist reads <key/> as an empty string, a value without a key, and refuses the
            // file; pugixml cannot tell it from <key></key>, so an empty key is refused.
            if (kind_of(child.name()) != Kind::key || !plain_attributes(child) || !child.first_child()) {
                return false;
            }
            key = element_text(child, true, false);
            if (!key) {
                return false;
            }
            continue;
        }
        Value item;
        if (!read_value(child, item)) {
            return false;
        }
        if (info && is_known(*key)) {
            info->values.insert_or_assign(*key, std::move(item));
        }
        key.reset();
    }
    return true;
}

ReadResult refused(std::string problem)
{
    return {std::nullopt, std::move(problem)};
}

// The one value element of the document, inside <plist> or alone; null when there is none or
// more than one, or anything else beside it that libplist and pugixml could read apart.
pugi::xml_node top_value(const pugi::xml_document& document, std::string_view bytes)
{
    pugi::xml_node top;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        switch (node.type()) {
        case pugi::node_element:
            if (top) {
                return {};
            }
            top = node;
            break;
        case pugi::node_declaration:
            if (node != document.first_child() || !plain_declaration(bytes)) {
                return {};
            }
            break;
        case pugi::node_doctype:
            // A bare document type: an internal subset or a quoted '>' is read apart.
            if (std::strpbrk(node.value(), "[]<>'") != nullptr || count_of(node.value(), '"') % 2 != 0) {
                return {};
            }
            break;
        default:
            if (!skipped_alike(node)) {
                return {};
            }
            break;
        }
    }
    if (!top || std::strcmp(top.name(), "plist") != 0) {
        return top;
    }
    if (!plain_attributes(top)) {
        return {};
    }
    pugi::xml_node inside;
    for (pugi::xml_node node = top.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (inside) {
                return {};
            }
            inside = node;
        } else if (!skipped_alike(node)) {
            return {};
        }
    }
    return inside;
}

}  // namespace

ReadResult parse_xml(std::string_view bytes)
{
    const std::string not_a_property_list = "is not a property list";
    // libplist reads nothing shorter than eight bytes; pugixml would skip a byte-order mark and
    // end its text at a NUL byte, where libplist reads neither.
    if (bytes.size() < 8 || bytes.starts_with("\xEF\xBB\xBF") ||
        bytes.find('\0') != std::string_view::npos) {
        return refused(not_a_property_list);
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), parse_options, pugi::encoding_utf8);
    // Measured first, also what a failed parse left, so that a deep file is named as such.
    if (element_depth(document, max_depth) > max_depth) {
        return refused("nests deeper than " + std::to_string(max_depth) + " levels");
    }
    if (!parsed) {
        return refused(not_a_property_list);
    }
    const pugi::xml_node top = top_value(document, bytes);
    if (!top || std::strcmp(top.name(), "plist") == 0) {
        return refused(not_a_property_list);
    }
    if (kind_of(top.name()) != Kind::dict) {
        Value ignored;
        return refused(read_value(top, ignored) ? "holds no dictionary at its top" : not_a_property_list);
    }
    InfoPlist info;
    if (!plain_attributes(top) || !read_dict(top, &info)) {
        return refused(not_a_property_list);
    }
    return {std::move(info), {}};
}

}  // namespace tavrel::info_plist
