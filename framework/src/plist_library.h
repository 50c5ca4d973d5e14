// libplist for a binary Info.plist, loaded when the first one is read rather than linked: the XML
// form, which tavrel-pack writes, is read without it, so that a start of the application maps no
// libplist and a machine without it still checks for updates.
#pragma once

#include "info_plist/info_plist.h"

namespace tavrel::update {

inline constexpr const char* libplist_name = "libplist-2.0.so.3";

// Loads the library `name` and binds the functions that the Info.plist reader calls; kept loaded
// for the process once complete, closed again when a function is missing.
info_plist::BinaryReader load_plist_library(const char* name);

// libplist-2.0.so.3, loaded at the first call from any thread; later calls give the first
// outcome. What the framework hands to the Info.plist reader.
info_plist::BinaryReader plist_library();

}  // namespace tavrel::update
