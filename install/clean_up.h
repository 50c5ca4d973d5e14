// Removing what installs leave beside a bundle: a staging cut short, a previous version no longer
// needed, one whose removal was cut short. Only a folder that is ours is removed, and each is
// emptied in an order that lets a removal cut short be finished by a later one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tavrel::install {

// The CFBundleIdentifier of the bundle folder it is given, or "" when it has none; each side
// reads Info.plists its own way.
using IdentifierReader = std::function<std::string(const std::filesystem::path& bundle)>;

// Removes the hidden siblings that earlier installs left behind (a staging cut short, a
// previous version no longer needed, one whose removal was cut short), keeping the one that the
// bundle's own first-start marker still names. Only a sibling that is ours is removed: a real
// folder (never a link) of this user with a sibling name, that holds a bundle with the
// bundle's own identifier (its Info.plist reached through no link), a staging tag for it, or
// nothing but folders, and that no other process holds locked. Throws std::system_error when
// the bundle's folder cannot be listed.
void remove_stale_siblings(const std::filesystem::path& bundle, const IdentifierReader& identifier_of);

// Removes a version's folder (a sibling) unless another process is removing it or staging into
// it. Its Info.plist goes last but for the empty folders that held it, so that a removal cut
// short leaves a sibling that remove_stale_siblings still knows as ours. Its folders that are
// read-only to this user are made writable for it first (as every removal here does). Errors
// are ignored: a sibling left over is removed by a later start.
void remove_version_folder(const std::filesystem::path& folder);

// True when `folder` (a sibling) is ours to remove: it holds a bundle with `identifier` (its
// Info.plist reached through no link), a staging tag for it, or nothing but folders.
bool is_our_sibling(const std::filesystem::path& folder, const std::string& identifier,
                    const IdentifierReader& identifier_of);

// Removes a folder that this process holds locked (lock_folder): everything but Contents and a
// staging's tag, then everything in Contents but its Info.plist, then the Info.plist, the tag
// and the folders. Errors are ignored.
void remove_locked_folder(const std::filesystem::path& folder);

}  // namespace tavrel::install
