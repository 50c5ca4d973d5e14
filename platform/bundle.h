// The main bundle: the directory above the executable's folder (the executable lives in
// Contents/MacOS), and its Contents/Info.plist, read with the Info.plist reader.
#pragma once

#include <string>

#include "info_plist/info_plist.h"

namespace tavrel::platform {

// The bundle's Contents directory, from the executable's path; empty when that path is unknown.
std::string main_bundle_contents_path();

// The path of the bundle's icon (its Info.plist's CFBundleIconFile, in Contents/Resources);
// empty when the bundle names none or names one outside that folder.
std::string main_bundle_icon_path();

// The main bundle's Info.plist, read at each call; a problem when there is no bundle path or
// the file cannot be read (see info_plist/info_plist.h).
info_plist::ReadResult main_bundle_info();

// The Info.plist of the bundle whose Contents directory is `contents_path`, read the same way.
info_plist::ReadResult bundle_info(const std::string& contents_path);

}  // namespace tavrel::platform
