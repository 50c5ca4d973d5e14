// Where tavrel-pack finds the pieces it copies into bundles and installers (the unburned
// launcher, the update framework, the per-user installer's program): beside its own executable, in the build tree or in an installed tree, wherever
// that tree has been moved since.
#pragma once

#include <filesystem>

namespace tavrel {

// The installed tree's folder of those pieces, relative to the folder above tavrel-pack's bin/.
inline constexpr const char* installed_parts_folder = "lib/tavrel";

struct PackParts {
    std::filesystem::path launcher;
    std::filesystem::path framework;
    std::filesystem::path installer;
};

// The pieces for a tavrel-pack that lives in `own_folder`: when the folder above it holds
// lib/tavrel/, an installed tree's (all there); otherwise the build tree's, the launcher and
// the installer beside tavrel-pack and the framework in ../lib/. Checks nothing else exists.
PackParts parts_beside(const std::filesystem::path& own_folder);

// parts_beside the folder of the running executable, found through /proc/self/exe, so a
// link to tavrel-pack elsewhere (say /usr/local/bin) still finds its own tree. Throws
// std::runtime_error when the executable's path cannot be read.
PackParts own_parts();

}  // namespace tavrel
