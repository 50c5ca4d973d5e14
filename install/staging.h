// Staging a new version beside the bundle: a hidden sibling made and locked by this process,
// tagged with the application's identifier until its archive is in, then sealed (made durable,
// with the first-start marker written into it) for the exchange.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::install {

// A new hidden sibling of `bundle`, on the same filesystem, holding only the staging tag for
// `identifier`, and locked by this process until exchange_folders or remove_staging, so that
// the clean-up of another process never removes a staging in progress. Throws
// std::system_error.
std::filesystem::path create_staging_sibling(const std::filesystem::path& bundle,
                                             const std::string& identifier);

// Removes the staging that this process holds (an install that failed before the exchange), in
// the order of remove_version_folder, and lets go of it. Errors are ignored.
void remove_staging(const std::filesystem::path& staging);

// Removes the staging tag, makes everything written into `staging` durable (each of its files
// and folders is synced, nothing else on its filesystem), then writes the first-start marker
// into it, naming `staging` itself: after the exchange that folder holds the previous version.
// Throws std::system_error.
void seal_staged_bundle(const std::filesystem::path& staging);

// Lets go of the lock on the staging that this process holds, if any: the exchange does, once
// the staged folder is in the bundle's place.
void release_staging();

// Takes hold of `staging`, a sealed sibling that an earlier install step of this or another
// process prepared and kept for an install to come: it is locked as create_staging_sibling locks
// the one it makes, and let go of as that one is. True when this process holds it now (or
// already held it); false when it is no folder of this user or another process holds it.
bool hold_prepared_staging(const std::filesystem::path& staging);

// The staging that this process holds locked, or an empty path.
std::filesystem::path held_staging();

}  // namespace tavrel::install
