// Desktop entry text. Two layers of escaping apply to Exec: the command line's quoting (inside
// double quotes, a backslash before ", `, $ and \; "%" doubled), then the string value's
// (every backslash doubled).
#include "tools/installer/desktop_entry.h"

#include <cstdint>
#include <stdexcept>

namespace tavrel {
namespace {

// Must run before a value is written: a newline in it would end the key's line and let the rest be
// read as another key. Empty text passes.
void refuse_unprintable(const std::string& text, const char* what)
{
    if (!is_printable_utf8(text))
        throw std::runtime_error(std::string(what) + " holds a control character or is not UTF-8, "
                                 "which a desktop entry cannot carry");
}

// A string value: backslashes doubled (control characters are refused before).
std::string string_value(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Applies the command line's layer only; the result still has to go through string_value(). The
// path /a$b becomes "/a\$b" here and "/a\\$b" in the file.
std::string quoted_argument(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool is_printable_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Length 0 marks bytes that cannot start a character: continuation bytes, and 0xC0 and
        // 0xC1, which could only begin overlong forms.
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        if (length == 0 || byte > 0xF4 || i + length > text.size())
            return false;
        // The shift keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // For C3 A9 this gives 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length; a smaller code was encoded with more bytes than it needs.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            return false;
        i += length;
    }
    return true;
}

std::string desktop_entry_text(const DesktopEntry& entry)
{
    refuse_unprintable(entry.name, "the name");
    refuse_unprintable(entry.executable.string(), "the bundle's path");
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    text += "Name=" + string_value(entry.name) + "\n";
    // Quoting comes first, then the value's escaping; the other order would leave the quoting's
    // own backslashes undoubled. %F is added last so that its percent sign stays single and
    // remains a field code.
    text += "Exec=" + string_value(quoted_argument(entry.executable.string())) + " %F\n";
    if (entry.icon) {
        refuse_unprintable(*entry.icon, "the icon's name");
        text += "Icon=" + string_value(*entry.icon) + "\n";
    }
    text += std::string("Terminal=") + (entry.terminal ? "true" : "false") + "\n";
    if (entry.startup_wm_class) {
        refuse_unprintable(*entry.startup_wm_class, "the window class");
        text += "StartupWMClass=" + string_value(*entry.startup_wm_class) + "\n";
    }
    return text;
}

}  // namespace tavrel
