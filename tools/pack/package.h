// `tavrel-pack package`: what a publisher hands to new users, beside the update site. From one
// bundle it writes into the output folder:
//   <Name>-<version>-linux-x86_64.tar.gz   the download: the bundle under a top folder <Name>.app
//   <Name>-<version>-linux-x86_64.sh       the per-user installer (tools/installer)
//   <fsname>_<version>_amd64.deb           a Debian package for system-wide installs
// <Name> is CFBundleName made safe for a file name, <version> CFBundleVersion.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrel {

struct PackageSettings {
    std::filesystem::path bundle;
    std::filesystem::path out;                    // made when missing
    std::string maintainer;                       // "Name <address>", the .deb's Maintainer
    std::optional<std::string> summary;           // the .deb's one-line description
    std::optional<std::filesystem::path> copyright;  // the .deb's copyright file
};

// Writes the three files, each under a temporary name first and then given its name without
// replacing a file there. Prints what it wrote. Throws std::runtime_error with one line for the
// user, leaving no file behind.
void package(const PackageSettings& settings);

}  // namespace tavrel
