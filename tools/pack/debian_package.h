// The Debian package of a bundle, built with dpkg-deb: the bundle under /opt/<fsname>/<Name>.app,
// the command /usr/bin/<fsname> (a link to its launcher), the desktop entry and icon in
// /usr/share, the copyright and changelog that Debian's tools ask of every package, and the
// dependencies that dpkg-shlibdeps reads from the bundle's programs and libraries, with the
// libraries the launcher and the update framework load when they need them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/installer/install_description.h"

namespace tavrel {

struct DebianPackageInput {
    std::filesystem::path bundle;
    InstallDescription description;
    std::string package;                  // the package name, the bundle's fsname
    std::string maintainer;               // "Name <address>"
    std::string summary;
    std::optional<std::filesystem::path> copyright;
    bool updated_online = false;          // the bundle carries the update framework
};

// The package's file name, <package>_<version>_amd64.deb.
std::string debian_package_name(const DebianPackageInput& input);

// Builds the package at `path` (which must not exist yet; the caller gives it its final name).
// Throws std::runtime_error when the version or maintainer cannot stand in a package, or a tool
// fails.
void write_debian_package(const DebianPackageInput& input, const std::filesystem::path& path);

// True when `version` is a Debian version of a native package: a digit first, then letters,
// digits and ". + ~".
bool is_debian_version(const std::string& version);

}  // namespace tavrel
