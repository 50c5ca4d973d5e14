// The description's text form and checks, and the file names made from an application's name.
#include "tools/installer/install_description.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tools/installer/desktop_entry.h"

namespace tavrel {
namespace {

// Turns the facts about one application into "key=value" lines and back, refusing values that
// could not serve as path parts or desktop entry text. description_text checks before it writes
// and parse_description checks after it reads, both through check_description, so the two ends
// accept the same values. The predicates only answer yes or no; require turns a no into the
// exception. file_name_from and hicolor_size stand apart from the text form, and nothing here
// keeps state between calls.
bool is_plain_name(std::string_view name)
{
    // Refusing a leading dot also rules out "." and "..", which contain no "/" but would still
    // lead a path elsewhere.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.size() <= 255 && is_printable_utf8(name);
}

bool is_identifier(std::string_view id)
{
    // A name such as "org.example.App" passes, while "-x", ".x" and "a..b" do not.
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.front() == '-' ||
        id.find("..") != std::string_view::npos)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

// The message is built by the caller even when the check passes, so an optional value must be
// tested before it is dereferenced in the message.
void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("the application's " + what);
}

}  // namespace

void check_description(const InstallDescription& d)
{
    require(is_printable_utf8(d.name) && !d.name.empty(), "name is empty, not UTF-8 or holds a control character");
    // ".app" alone fails, because is_plain_name refuses its leading dot; at least one character
    // has to come before the ending.
    require(is_plain_name(d.folder) && d.folder.ends_with(".app"), "folder name \"" + d.folder + "\" is not a plain name ending in .app");
    require(is_identifier(d.identifier), "identifier \"" + d.identifier +
                                             "\" is not made of letters, digits, \".\", \"-\" and \"_\"");
    require(is_plain_name(d.executable), "launcher name \"" + d.executable + "\" is not a plain file name");
    require(is_printable_utf8(d.version) && !d.version.empty() &&
                d.version.find('/') == std::string::npos,
            "version is empty or holds a \"/\" or a control character");
    if (d.icon_file)
        require(is_plain_name(*d.icon_file), "icon name \"" + *d.icon_file + "\" is not a plain file name");
    if (d.startup_wm_class)
        require(is_printable_utf8(*d.startup_wm_class) && !d.startup_wm_class->empty(),
                "window class is empty, not UTF-8 or holds a control character");
}

std::string description_text(const InstallDescription& d)
{
    // The format has no escaping: a line break inside a value would start a new line and could
    // pass for another key, so nothing is written before the check.
    check_description(d);
    std::string text = "name=" + d.name + "\nfolder=" + d.folder + "\nidentifier=" + d.identifier +
                       "\nexecutable=" + d.executable + "\nversion=" + d.version + "\n";
    // The size travels only with an icon; without one the reader keeps icon_size at 0.
    if (d.icon_file)
        text += "icon=" + *d.icon_file + "\nicon-size=" + std::to_string(d.icon_size) + "\n";
    text += std::string("terminal=") + (d.terminal ? "true" : "false") + "\n";
    if (d.startup_wm_class)
        text += "startup-wm-class=" + *d.startup_wm_class + "\n";
    return text;
}

// Required keys are tracked by flags, so a missing key and an empty value give different errors.
// Order is free, and a repeated key keeps its last value.
InstallDescription parse_description(std::string_view text)
{
    InstallDescription d;
    bool seen_name = false, seen_folder = false, seen_identifier = false, seen_executable = false,
         seen_version = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            throw std::runtime_error("the installer's description does not end with a line break");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Only the first "=" separates, so "name=A=B" gives the key "name" and the value "A=B".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw std::runtime_error("the installer's description has a line without \"=\"");
        // A known key with a malformed value, such as "terminal=yes" or "icon-size=12345", matches
        // no branch and ends in the unknown line error. Four digits at most keep std::stoul within
        // range.
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "name")
            d.name = value, seen_name = true;
        else if (key == "folder")
            d.folder = value, seen_folder = true;
        else if (key == "identifier")
            d.identifier = value, seen_identifier = true;
        else if (key == "executable")
            d.executable = value, seen_executable = true;
        else if (key == "version")
            d.version = value, seen_version = true;
        else if (key == "icon")
            d.icon_file = value;
        else if (key == "icon-size" && value.size() <= 4 && !value.empty() &&
                 std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            d.icon_size = static_cast<unsigned>(std::stoul(value));
        else if (key == "terminal" && (value == "true" || value == "false"))
            d.terminal = value == "true";
        else if (key == "startup-wm-class")
            d.startup_wm_class = value;
        else
            throw std::runtime_error("the installer's description has an unknown line: " +
                                     std::string(key));
    }
    if (!seen_name || !seen_folder || !seen_identifier || !seen_executable || !seen_version)
        throw std::runtime_error("the installer's description lacks a name, folder, identifier, "
                                 "executable or version");
    check_description(d);
    return d;
}

// For example, "  .My/App " becomes "  .My-App " in the loop, then loses three characters at the
// start and one at the end, giving "My-App".
std::string file_name_from(std::string_view name, std::string_view fallback)
{
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        out += (c == '/' || c == '\\') ? '-' : c;
    }
    const std::size_t start = out.find_first_not_of(" .");
    // The length is measured before trimming, in bytes; more than 200 gives the fallback rather
    // than a cut name, which could end inside a UTF-8 sequence.
    if (start == std::string::npos || !is_printable_utf8(out) || out.size() > 200)
        return std::string(fallback);
    out.erase(0, start);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// An icon of 100 by 80 has the shorter side 80 and gets 72; one of 300 by 300 gets 256. With 0,
// the install makes no theme icon and the entry names the bundle's own file.
unsigned hicolor_size(unsigned width, unsigned height)
{
    // The fixed sizes of Debian's hicolor index.theme.
    constexpr std::array<unsigned, 13> sizes{16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};
    const unsigned side = std::min(width, height);
    if (width == height && std::find(sizes.begin(), sizes.end(), side) != sizes.end())
        return side;
    // The last size that fits wins, so the array has to stay in ascending order.
    unsigned best = 0;
    for (unsigned size : sizes)
        if (size <= side)
            best = size;
    return best;
}

}  // namespace tavrel
