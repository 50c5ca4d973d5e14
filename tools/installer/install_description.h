// What the user's installer needs to know of the application it carries, beside the archive:
// tavrel-pack writes it from the bundle's Info.plist and launcher, the installer reads it. One
// "key=value" line each; every value is checked on both sides, so that no name can lead a path
// out of its folder or break a desktop entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

struct InstallDescription {
    std::string name;                  // CFBundleName: the menu's name
    std::string folder;                // the installed bundle's folder name, "<Name>.app"
    std::string identifier;            // CFBundleIdentifier: the desktop entry's and icon's name
    std::string executable;            // CFBundleExecutable, in Contents/MacOS: also the command
    std::string version;               // CFBundleVersion
    std::optional<std::string> icon_file;  // CFBundleIconFile, a PNG in Contents/Resources
    unsigned icon_size = 0;            // the hicolor size folder the icon goes into
    bool terminal = false;             // a console application
    std::optional<std::string> startup_wm_class;
};

// The description as text. Throws std::runtime_error when a value fails check_description.
std::string description_text(const InstallDescription& description);

// Reads a description written by description_text. Throws std::runtime_error naming what is
// wrong: an unknown or missing key, or a value that fails check_description.
InstallDescription parse_description(std::string_view text);

// Throws std::runtime_error when a value could lead a path elsewhere or cannot stand in a
// desktop entry: names with "/", control characters, a leading "." or bytes that are not
// UTF-8; an identifier that is not reverse-DNS letters, digits, ".", "-" and "_".
void check_description(const InstallDescription& description);

// The name of a file named after an application (archives, downloads, the bundle folder):
// `name` with "/" and "\" replaced by "-", control characters dropped and blanks and dots at
// its start and blanks at its end trimmed; `fallback` when that leaves nothing or `name` is not
// UTF-8.
std::string file_name_from(std::string_view name, std::string_view fallback);

// The hicolor theme's sizes for an icon of width by height pixels: its own size when it is
// square and one of the theme's, else the largest of the theme's below its shorter side; 0 when
// it is smaller than every one.
unsigned hicolor_size(unsigned width, unsigned height);

}  // namespace tavrel
