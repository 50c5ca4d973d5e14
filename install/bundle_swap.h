// The folder operations of an install and of the first start after it, shared by the update
// framework (which stages and swaps) and the launcher (which confirms or rolls back):
//   /apps/Name.app                   the bundle
//   /apps/.Name.app.install-XXXXXX   a hidden sibling: the staged new version until the swap,
//                                    the previous version after it
//   Name.app/Contents/.tavrel-first-start
//                                    the first-start marker: written into the staged version,
//                                    it names the sibling that holds the previous version and
//                                    stays until the new version's main method has been reached.
// Every step leaves the bundle's path holding one whole version, the old or the new, whenever
// the process is killed or the power fails.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::install {

inline constexpr const char* first_start_marker_name = ".tavrel-first-start";

// ".Name.app.install-", the start of the name of every hidden sibling of `bundle`.
std::string sibling_prefix(const std::filesystem::path& bundle);

// A new, empty hidden sibling of `bundle`, on the same filesystem. Throws std::system_error.
std::filesystem::path create_staging_sibling(const std::filesystem::path& bundle);

// Removes the hidden siblings that earlier installs left behind (a staging cut short, a
// previous version no longer needed), keeping the one that the bundle's own first-start marker
// still names. Throws std::system_error.
void remove_stale_siblings(const std::filesystem::path& bundle);

// Makes everything written into `staging` durable (each of its files and folders is synced,
// nothing else on its filesystem), then writes the first-start marker into it, naming `staging`
// itself: after the exchange that folder holds the previous version. Throws std::system_error.
void seal_staged_bundle(const std::filesystem::path& staging);

// True when the bundle's first-start marker names `previous` as the previous version: the
// exchange with that staging folder has happened.
bool marker_names(const std::filesystem::path& bundle, const std::filesystem::path& previous);

// Exchanges the two folders in one atomic step (renameat2 with RENAME_EXCHANGE) and syncs their
// parent folder, so that the exchange survives a power loss. Throws std::system_error.
void exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Syncs a folder's entry list to disk. Throws std::system_error.
void sync_folder(const std::filesystem::path& folder);

// What a start finds in the bundle.
struct FirstStart {
    enum class State {
        confirmed,            // no marker: this version has started before
        first_attempt,        // this start is the version's first; it holds the marker
        attempt_in_progress,  // another process is starting this version for the first time
        failed_before,        // a first start ended before the main method: roll back
    };
    State state = State::confirmed;
    std::filesystem::path previous;  // the previous version, for first_attempt and failed_before
};

// Reads the marker and, on a first start, marks the attempt (durably) and holds the marker's
// lock until confirm_first_start or the end of the process. A marker whose previous version is
// gone is removed: there is nothing to return to. Throws std::system_error.
FirstStart begin_start(const std::filesystem::path& bundle);

// The main method has been reached: removes the marker (durably) when this process holds it,
// and returns the previous version's folder, which the caller may now remove; empty otherwise.
std::filesystem::path confirm_first_start(const std::filesystem::path& bundle);

// Puts the previous version back at the bundle's path in one atomic step and removes the
// version that failed. Throws std::system_error.
void roll_back(const std::filesystem::path& bundle, const std::filesystem::path& previous);

}  // namespace tavrel::install
