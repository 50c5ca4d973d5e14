// The other way to stage an update: instead of extracting the full archive, the new version is
// assembled from the installed bundle's files and the plan's downloaded contents and deltas
// (update_plan.h), entry by entry as the signed manifest names them, and every file is checked
// against the manifest as it is written. The staged folder then goes through the same checks as
// an extracted one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update_format/bundle_manifest.h"
#include "framework/src/update_plan.h"
#include "framework/src/zstd_library.h"

namespace tavrel::update {

// The regular files under the bundle's Contents folder (links are not followed), each with its
// size and SHA-256. Files that cannot be read are left out: the plan then does not use them.
std::vector<InstalledFile> installed_files(const std::filesystem::path& bundle);

// The file, in the folder of a plan's downloads, that holds the download `name` (a name in the
// site from bundle_manifest.h).
std::filesystem::path downloaded_part(const std::filesystem::path& downloads, const std::string& name);

struct Assembly {
    const BundleManifest* manifest = nullptr;
    const UpdatePlan* plan = nullptr;          // not one that uses the archive
    std::filesystem::path installed;           // the installed bundle's folder
    std::filesystem::path downloads;           // where the plan's downloads are
    std::filesystem::path staging;             // an empty folder
};

// Writes every entry of the manifest into `staging`: folders and files with their modes (never
// set-id bits), links as named. Returns why it could not, as one sentence (a download that does
// not decompress, a delta that does not apply, a file that does not match the manifest's size
// or digest), or an empty string. Nothing outside `staging` is written.
std::string assemble_bundle(const ZstdLoad& libzstd, const Assembly& assembly);

}  // namespace tavrel::update
