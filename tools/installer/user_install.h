// The per-user install of an application from the archive its installer carries, and its
// uninstall. Everything goes under the user's home, nothing needs root:
//   ${XDG_DATA_HOME:-~/.local/share}/<identifier>/<Name>.app      the bundle (or --dir DIR)
//   ${XDG_DATA_HOME:-~/.local/share}/<identifier>/install-record  what the install wrote
//   ${XDG_DATA_HOME:-~/.local/share}/<identifier>/uninstall       removes exactly that
//   ${XDG_DATA_HOME:-~/.local/share}/applications/<identifier>.desktop
//   ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/<N>x<N>/apps/<identifier>.png
//   ~/.local/bin/<executable>                                    a link to the launcher
// An install over an installed copy stages the new version beside it and exchanges the two
// folders in one step, as an update does; the user's data (outside the bundle) is not touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/installer/install_description.h"

namespace tavrel {

// The user's folders, from HOME and XDG_DATA_HOME (a relative XDG_DATA_HOME is ignored, as
// the base directory rules ask). Throws std::runtime_error when HOME is not an absolute path.
struct UserFolders {
    std::filesystem::path home;
    std::filesystem::path data_home;
};
UserFolders user_folders(const char* home, const char* xdg_data_home);

// The install record of an application for this user.
std::filesystem::path install_record_path(const UserFolders& folders, const std::string& identifier);

struct UserInstall {
    std::filesystem::path archive;            // the checked download: top folder <Name>.app
    InstallDescription description;
    std::optional<std::filesystem::path> folder;  // --dir: the bundle goes into it
    std::filesystem::path uninstaller;        // this program, copied as the uninstaller
};

// Installs, or replaces an installed copy; prints what it did. Throws std::runtime_error with
// one line for the user; what was staged is gone then, and an installed copy stays as it was.
void install_for_user(const UserInstall& request, const UserFolders& folders);

// Removes what the install that wrote `record` wrote, and nothing else: the bundle (with the
// hidden siblings an update leaves for a while), the entry, the icon, the command link (while
// it still leads to the bundle), caches it created, the record, the uninstaller, and the
// folders it made once they are empty. Throws std::runtime_error when there is no record.
void uninstall_for_user(const std::filesystem::path& record, const UserFolders& folders);

}  // namespace tavrel
