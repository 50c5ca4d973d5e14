// The archives that tavrel-pack makes of a bundle: a gzip-compressed tar (GNU form) written with
// libarchive. Its entries are relative to the bundle folder (they start with "Contents"; no
// absolute names, no ".."), or, for a download, to a top folder named like the bundle, in name
// order: folders, regular files (permission bits kept, but no write for group or others) and
// symbolic links whose target stays inside the bundle. Only the Contents folder is archived: it
// is all that a bundle is made of.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel {

// One entry of a bundle as publish reads it.
struct BundleEntry {
    std::string name;  // relative to the bundle folder: "Contents", "Contents/..."
    struct stat status {};
    std::string link_target;  // links
};

// The entries of the bundle's Contents folder, checked as write_bundle_archive describes, in
// name order (so every folder before what it holds). Throws std::runtime_error.
std::vector<BundleEntry> bundle_entries(const std::filesystem::path& bundle);

// What an archive holds, as the feed and the publisher's output tell it.
struct BundleArchiveSummary {
    std::uint64_t unpacked_size = 0;  // the bytes of its regular files' content
    // Files and folders that group or others may write in the bundle; the archive gives them
    // without that permission, since an installation would hand it to every local user.
    std::uint64_t shared_writable = 0;
};

// Writes the archive of the bundle at `bundle` to the open file `fd` (which stays open), its
// entries under `top_folder` when that is not empty (a plain name, "Name.app"), with each
// entry's permission bits but write for group and others. Throws std::runtime_error before
// writing anything when the bundle holds what the archive cannot carry: a link that is absolute
// or leads out of the bundle, or a file that is neither a regular file, a folder nor a link.
BundleArchiveSummary write_bundle_archive(const std::filesystem::path& bundle, int fd,
                                          const std::string& top_folder = "");

}  // namespace tavrel
