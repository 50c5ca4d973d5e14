// The manifest of a published version: every entry of its bundle (folders, files, links) with
// each file's size and SHA-256, the size of its compressed content in the site, and the binary
// deltas the site holds that make it from an earlier file. The signed feed names a version's
// manifest by its digest; an installation that holds most of the files downloads only the rest.
// Pure text in and out: tavrel-pack writes it, the update framework reads it.
//
// Format: UTF-8-agnostic lines, each ending in "\n", fields separated by one blank; in paths and
// link targets every byte below 0x21, 0x7f and "%" stand as %XX (two uppercase hex digits).
//   tavrel-bundle-manifest 1                 the first line
//   d MODE PATH                              a folder (MODE: octal permission bits, at most 777)
//   f MODE SIZE SHA256 BLOB_SIZE PATH        a file; its content is in the site, compressed, as
//                                            blobs/SHA256.zst, of BLOB_SIZE bytes
//   p FROM_SHA256 DELTA_SIZE                 after an f line: the site holds
//                                            deltas/FROM_SHA256-SHA256.zst, which makes this file
//                                            from the file whose digest is FROM_SHA256
//   l PATH TARGET                            a symbolic link
// Paths are relative to the bundle folder and follow the rules of the update archive's entries:
// the first entry is the folder Contents, every other lies under it, each entry's parent folder
// stands earlier, no name twice, no empty, "." or ".." step, and links only in the form
// trust::judge_link allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::update {

// The largest manifest a client reads (a bundle of a hundred thousand files fits).
inline constexpr std::size_t manifest_max_bytes = 16u * 1024u * 1024u;

inline constexpr std::string_view manifest_first_line = "tavrel-bundle-manifest 1";

enum class ManifestEntryType { folder, file, link };

struct ManifestDelta {
    std::string from_sha256;
    std::uint64_t size = 0;  // the delta's size in the site
};

struct ManifestEntry {
    ManifestEntryType type = ManifestEntryType::file;
    std::string path;                   // "Contents/..."
    unsigned mode = 0;                  // folders and files: permission bits
    std::uint64_t size = 0;             // files
    std::string sha256;                 // files: lowercase hex
    std::uint64_t blob_size = 0;        // files
    std::vector<ManifestDelta> deltas;  // files
    std::string link_target;            // links
};

struct BundleManifest {
    std::vector<ManifestEntry> entries;  // in the manifest's order
};

struct ManifestParse {
    std::optional<BundleManifest> manifest;
    std::string error;  // one sentence, when there is no manifest
};

// Reads a manifest, checking every rule above.
ManifestParse parse_manifest(std::string_view text);

// The text of a manifest, as parse_manifest reads it back.
std::string manifest_text(const BundleManifest& manifest);

// True for 64 lowercase hexadecimal digits, the only form a digest takes in a file name.
bool is_sha256_hex(std::string_view text);

// The names in the site, relative to the feed's folder, of a file's compressed content and of a
// delta between two files' contents; and of a manifest.
std::string blob_name(std::string_view sha256);
std::string delta_name(std::string_view from_sha256, std::string_view to_sha256);
std::string manifest_name(std::string_view sha256);

}  // namespace tavrel::update
