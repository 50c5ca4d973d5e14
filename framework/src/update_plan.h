// The cheapest way to an offered version: from the files the installed bundle holds (by
// digest) and the offered version's manifest, each file of the new version is copied from the
// installed bundle, made from an installed file and a delta, or downloaded whole (compressed);
// and when that downloads as much as the full archive or more, the archive is taken instead.
// Pure logic: the installer gathers the digests and carries the plan out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update_format/bundle_manifest.h"

namespace tavrel::update {

// A regular file of the installed bundle, as it was read.
struct InstalledFile {
    std::string path;  // relative to the bundle folder: "Contents/..."
    std::uint64_t size = 0;
    std::string sha256;
};

enum class FileSource {
    installed,  // copied from the installed file `from_path`
    delta,      // made from the installed file `from_path` and the delta `download`
    blob,       // decompressed from the downloaded `download`
    earlier,    // copied from the file `from_path` that an earlier entry of the plan made
};

struct PlannedFile {
    std::size_t entry = 0;  // the index of the file's entry in the manifest
    FileSource source = FileSource::blob;
    std::string from_path;  // installed, delta and earlier: the file used
    std::string download;   // delta and blob: the name in the site (bundle_manifest.h)
    std::uint64_t download_size = 0;
};

struct UpdatePlan {
    bool use_archive = false;          // the full archive costs no more than this plan
    std::vector<PlannedFile> files;    // one per file entry of the manifest, in its order
    std::uint64_t download_bytes = 0;  // what the plan downloads (the archive's length if used)
    std::size_t downloads = 0;         // the number of blobs and deltas it downloads
};

// Plans the update to `manifest` from the `installed` files. A file whose content is installed
// anywhere in the bundle is copied (from the same path when it is there); else the smallest of
// its deltas whose source is installed is used; else its blob. A content needed by several
// entries is made once and then copied.
UpdatePlan plan_update(const BundleManifest& manifest, const std::vector<InstalledFile>& installed,
                       std::uint64_t archive_length);

}  // namespace tavrel::update
