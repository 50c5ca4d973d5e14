// The single-file installer that `tavrel-pack package` writes: a POSIX sh script followed by
// what it carries (the installer program, the description of the application, the download
// archive). The script checks each part against its SHA-256 before it uses it, then runs the
// installer program on them; it reads its arguments only to pass them on.
#pragma once

#include <span>
#include <string>

#include "tools/installer/install_description.h"

namespace tavrel {

// The whole installer file: the script, then the three parts, each as it is.
std::string installer_file(const InstallDescription& description, std::span<const char> program,
                           std::span<const char> archive);

}  // namespace tavrel
