// An update staged ahead of its Install: the download in the background stages, checks and
// seals the new version into a sibling of the bundle as an install does, and keeps it there with
// a record in the download folder that names the sibling, the feed item it was made from and the
// state of its tree once sealed. Install then uses that sibling as it is, after a check that
// costs a walk of the tree instead of its assembly and checks: the record must name exactly the
// item offered and the bundle it replaces, and the tree must be as it was sealed (every entry's
// name, type, mode, owner, size, inode, modification and change times, link target). The
// sibling lies in the bundle's own folder, owned by the same user, so it is trusted as far as
// the bundle is; the check catches a tree that was changed, added to or cut short since, and a
// sibling left from another version or run.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::update {

// What a staged sibling was made for: the bundle it replaces and the signed feed item.
struct StagedItem {
    std::filesystem::path bundle;
    std::string identifier;
    std::string running_version;
    std::string version;
    std::string archive_sha256;   // the item's archive digest, which names its downloads
    std::string manifest_sha256;  // the item's manifest digest; empty when it names none
};

// The record of the item's staged sibling in the download folder: "<archive sha256>.staged".
std::filesystem::path staged_record_path(const std::filesystem::path& download_folder,
                                         const std::string& archive_sha256);

// The state of the tree under `folder` (itself included), links not followed, as one SHA-256
// in hex; empty when any of it cannot be read.
std::string tree_state(const std::filesystem::path& folder);

// Writes the record that `staging` (sealed, held by this process) holds `item`, durably, under
// a temporary name first. Throws std::system_error.
void write_staged_record(const std::filesystem::path& download_folder, const StagedItem& item,
                         const std::filesystem::path& staging);

// A staged sibling looked for.
struct StagedFind {
    std::filesystem::path staging;  // held by this process when `problem` is empty and `recorded`
    bool recorded = false;          // a record for the item's archive was there
    std::string problem;            // why the recorded sibling cannot be used, as one sentence
};

// Looks for the sibling recorded for `item`: reads its record (opened without following a link,
// a regular file of this user), which must name exactly `item`; takes hold of the sibling it
// names; and compares the tree with the state recorded. Usable when `recorded` and no problem.
StagedFind find_staged(const std::filesystem::path& download_folder, const StagedItem& item);

}  // namespace tavrel::update
