// The update planner (see update_plan.h): a lookup of installed contents by digest, then one
// choice per file entry, then the comparison with the full archive.
#include "framework/src/update_plan.h"

#include <cstdint>
#include <map>

namespace tavrel::update {

UpdatePlan plan_update(const BundleManifest& manifest, const std::vector<InstalledFile>& installed,
                       std::uint64_t archive_length)
{
    // Digest to installed path; the first of several copies stands.
    std::map<std::string, std::string, std::less<>> by_digest;
    std::map<std::string, std::string, std::less<>> digest_at;
    for (const InstalledFile& file : installed) {
        by_digest.emplace(file.sha256, file.path);
        digest_at.emplace(file.path, file.sha256);
    }
    UpdatePlan plan;
    std::map<std::string, std::string, std::less<>> made;  // digest to the entry that makes it
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const ManifestEntry& entry = manifest.entries[i];
        if (entry.type != ManifestEntryType::file)
            continue;
        PlannedFile file;
        file.entry = i;
        const auto same_path = digest_at.find(entry.path);
        if (same_path != digest_at.end() && same_path->second == entry.sha256) {
            file.source = FileSource::installed;
            file.from_path = entry.path;
        } else if (const auto copy = by_digest.find(entry.sha256); copy != by_digest.end()) {
            file.source = FileSource::installed;
            file.from_path = copy->second;
        } else if (const auto earlier = made.find(entry.sha256); earlier != made.end()) {
            file.source = FileSource::earlier;
            file.from_path = earlier->second;
        } else {
            made.emplace(entry.sha256, entry.path);
            file.source = FileSource::blob;
            file.download = blob_name(entry.sha256);
            file.download_size = entry.blob_size;
            for (const ManifestDelta& delta : entry.deltas) {
                const auto source = by_digest.find(delta.from_sha256);
                if (source != by_digest.end() && delta.size < file.download_size) {
                    file.source = FileSource::delta;
                    file.from_path = source->second;
                    file.download = delta_name(delta.from_sha256, entry.sha256);
                    file.download_size = delta.size;
                }
            }
            // Sizes come from outside: a sum that would overflow costs "everything".
            plan.download_bytes = file.download_size > UINT64_MAX - plan.download_bytes
                                      ? UINT64_MAX
                                      : plan.download_bytes + file.download_size;
            ++plan.downloads;
        }
        plan.files.push_back(std::move(file));
    }
    if (plan.download_bytes >= archive_length) {
        plan.use_archive = true;
        plan.download_bytes = archive_length;
        plan.downloads = 1;
    }
    return plan;
}

}  // namespace tavrel::update
