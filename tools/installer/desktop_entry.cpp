// Desktop entry text. Two layers of escaping apply to Exec: the command line's quoting (inside
// double quotes, a backslash before ", `, $ and \; "%" doubled), then the string value's
// (every backslash doubled).
#include "tools/installer/desktop_entry.h"

#include <cstdint>
#include <stdexcept>

#include "platform/utf8.h"

namespace tavrel {
namespace {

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
    return platform::every_code_point(text, [](std::uint32_t c) {
        return c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0);
    });
}

std::string desktop_entry_text(const DesktopEntry& entry)
{
    refuse_unprintable(entry.name, "the name");
    refuse_unprintable(entry.executable.string(), "the bundle's path");
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    text += "Name=" + string_value(entry.name) + "\n";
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
