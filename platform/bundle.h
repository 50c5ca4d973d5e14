// The main bundle: the directory above the executable's folder (the executable lives in
// Contents/MacOS), and its Contents/Info.plist, read with libplist (XML or binary).
#pragma once

#include <optional>
#include <string>

namespace tavrel::platform {

// The bundle's Contents directory, from the executable's path.
std::string main_bundle_contents_path();

// The string value of `key` in the main bundle's Info.plist; none when the file, the key or a
// string value is missing.
std::optional<std::string> main_bundle_info_value(const char* key);

// The same for any Info.plist file.
std::optional<std::string> info_plist_value(const std::string& plist_path, const char* key);

}  // namespace tavrel::platform
