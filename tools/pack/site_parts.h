// What publish puts into the site beside the full archive so that installations download only
// what changed: each file's content once, compressed with zstd and named by its digest; for each
// file that differs from its namesake in one of the last published versions (the file at the same
// path, or when there is none, the one whose name differs only in its version: foo-1.2.jar for
// foo-1.3.jar), a zstd delta with the earlier file as its prefix (kept only when smaller than the
// compressed content); and the
// version's manifest (update_format/bundle_manifest.h), which names them all and which the feed
// item names by its digest. Every name is a digest, so files are written once, never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// The earlier versions that publish makes deltas from unless --delta-versions says otherwise.
inline constexpr std::size_t default_delta_versions = 3;

// A part written in full under a temporary name in the site folder, removed when this goes away
// unless commit() gave it its name.
class PendingPart {
public:
    PendingPart(const std::filesystem::path& site, std::string name, const std::vector<char>& content);
    ~PendingPart();
    PendingPart(const PendingPart&) = delete;
    PendingPart& operator=(const PendingPart&) = delete;

    // Puts the part in its folder (made when missing), replacing an equal file there.
    void commit();

private:
    std::filesystem::path site_;
    std::string name_;
    std::string path_;
};

struct SiteParts {
    std::string manifest;          // the text, as it goes under its digest's name
    std::string manifest_sha256;
    std::uint64_t contents_written = 0;  // compressed contents new in the site
    std::uint64_t content_bytes_written = 0;
    std::uint64_t deltas_written = 0;
    std::uint64_t delta_bytes_written = 0;
    std::size_t delta_sources = 0;  // earlier manifests that deltas were made from
    // The new contents, deltas and the manifest, none yet under its name.
    std::vector<std::unique_ptr<PendingPart>> pending;
};

// The path with the version its file name carries taken out, or none when the name carries
// none: the name's stem is cut before its first "-" or "_" that a digit follows, and the folder
// and the extension stay ("lib/foo-1.2.jar" and "lib/foo-1.3.jar" are both "lib/foo.jar";
// "lib/foo.jar" has none). Installations find a delta's source by its digest wherever it lies in
// the installed bundle, so a delta from a file of another name needs nothing more of them.
std::optional<std::string> unversioned_path(std::string_view path);

// Writes the parts of the bundle at `bundle` into `site` under temporary names, making deltas
// from the versions whose manifests `earlier_manifests` names (digests, newest first). An
// earlier manifest that is missing or does not match its digest gives no deltas, with a
// warning. Throws std::runtime_error, or Interrupted after a stop signal, leaving the site as
// it was.
SiteParts write_site_parts(const std::filesystem::path& bundle, const std::filesystem::path& site,
                           const std::vector<std::string>& earlier_manifests);

// Gives every pending part its name: before the feed that names them.
void commit_site_parts(SiteParts& parts);

}  // namespace tavrel
