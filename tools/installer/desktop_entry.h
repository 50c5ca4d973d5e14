// The application's freedesktop.org desktop entry, written at install time (by the user's
// installer into ~/.local/share/applications, by tavrel-pack into a Debian package's
// /usr/share/applications) with the path where the bundle is installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrel {

struct DesktopEntry {
    std::string name;                              // the display name
    std::filesystem::path executable;              // absolute path of the installed launcher
    std::optional<std::string> icon;               // an icon theme name, or an absolute path
    bool terminal = false;                         // a console application runs in a terminal
    std::optional<std::string> startup_wm_class;   // the class of the application's windows
};

// The entry's text (Desktop Entry Specification 1.4, the newest that Debian 12's
// desktop-file-validate knows): the launcher's path quoted as Exec needs it, files from the
// desktop passed as arguments (%F). Throws std::runtime_error when a value holds a control
// character or is not UTF-8, which an entry cannot carry.
std::string desktop_entry_text(const DesktopEntry& entry);

// True when `text` is UTF-8 (no overlong forms, no surrogates) without control characters.
bool is_printable_utf8(std::string_view text);

}  // namespace tavrel
