// The bundle's freedesktop.org desktop entry, Contents/<fsname>.desktop: copied into
// ~/.local/share/applications, it puts the application in the desktop's menu with its icon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrel {

struct DesktopEntry {
    std::string name;                            // the display name
    std::filesystem::path executable;            // absolute path of the bundle's launcher
    std::optional<std::filesystem::path> icon;   // absolute path of the bundle's icon
    bool terminal = false;                       // a console application runs in a terminal
    std::string startup_wm_class;                // the windows' X11 class; none when empty
};

// The entry's text (Desktop Entry Specification 1.4, the newest that Debian 12's
// desktop-file-validate knows): the launcher's path quoted as Exec needs
// it, files from the desktop passed as arguments (%F), and StartupWMClass, by which the desktop
// matches the application's windows to the entry and its icon. Throws std::runtime_error when the name
// or a path holds a control character, which an entry cannot carry.
std::string desktop_entry_text(const DesktopEntry& entry);

}  // namespace tavrel
