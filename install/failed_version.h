// The record of a version whose first start ended before its main method and was rolled back,
// so that automatic checks do not offer it again and again: one line "version=<CFBundleVersion>"
// in ${XDG_STATE_HOME:-$HOME/.local/state}/tavrel/<identifier>/failed-version, beside the
// installation's update trust record. Written by the launcher's rollback, read by the update
// framework's checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::install {

// The record's path for the bundle `identifier` (letters, digits, '.', '_' and '-', not starting
// with '.'); none when the identifier cannot name a folder or neither variable names an
// absolute folder (a relative XDG_STATE_HOME is ignored, as the base directory rules say).
std::optional<std::filesystem::path> failed_version_path(std::string_view identifier,
                                                         const char* xdg_state_home,
                                                         const char* home);
// The same from the process's environment.
std::optional<std::filesystem::path> failed_version_path(std::string_view identifier);

// Writes the record atomically (a whole new file renamed over the old one, then synced), its
// folders private to the user. Throws std::system_error; std::invalid_argument for a version
// that a one-line record cannot hold.
void remember_failed_version(const std::filesystem::path& record, const std::string& version);

// The version the record names; none when there is no record or it is not one.
std::optional<std::string> remembered_failed_version(const std::filesystem::path& record);

}  // namespace tavrel::install
