// Desktop entry text. Two layers of escaping apply to Exec: the command line's quoting (inside
// double quotes, a backslash before ", `, $ and \; "%" doubled), then the string value's
// (every backslash doubled).
#include "tools/pack/desktop_entry.h"

#include <stdexcept>

namespace tavrel {
namespace {

void refuse_control_characters(const std::string& text, const char* what)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            throw std::runtime_error(std::string(what) + " holds a control character, which a "
                                     "desktop entry cannot carry");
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

std::string desktop_entry_text(const DesktopEntry& entry)
{
    refuse_control_characters(entry.name, "the name");
    refuse_control_characters(entry.executable.string(), "the bundle's path");
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    text += "Name=" + string_value(entry.name) + "\n";
    text += "Exec=" + string_value(quoted_argument(entry.executable.string())) + " %F\n";
    if (entry.icon) {
        refuse_control_characters(entry.icon->string(), "the icon's path");
        text += "Icon=" + string_value(entry.icon->string()) + "\n";
    }
    text += std::string("Terminal=") + (entry.terminal ? "true" : "false") + "\n";
    if (!entry.startup_wm_class.empty()) {
        refuse_control_characters(entry.startup_wm_class, "the window class");
        text += "StartupWMClass=" + string_value(entry.startup_wm_class) + "\n";
    }
    return text;
}

}  // namespace tavrel
