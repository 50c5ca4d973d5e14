// The archive that `tavrel-pack publish` makes of a bundle: a gzip-compressed POSIX (pax) tar
// written with libarchive. Its entries are relative to the bundle folder (they start with
// "Contents"; no top-level folder, no absolute names, no ".."), in name order: folders, regular
// files (permission bits kept) and symbolic links whose target stays inside the bundle. Only
// the Contents folder is archived: it is all that a bundle is made of.
#pragma once

#include <filesystem>

namespace tavrel {

// Writes the archive of the bundle at `bundle` to the open file `fd` (which stays open). Throws
// std::runtime_error before writing anything when the bundle holds what the archive cannot
// carry: a link that is absolute or leads out of the bundle, or a file that is neither a
// regular file, a folder nor a link.
void write_bundle_archive(const std::filesystem::path& bundle, int fd);

}  // namespace tavrel
