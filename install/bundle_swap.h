// The folder operations of an install and of the first start after it, shared by the update
// framework (which stages and swaps) and the launcher (which confirms or rolls back):
//   /apps/Name.app                   the bundle
//   /apps/.Name.app.install-XXXXXX   a hidden sibling: the staged new version until the swap,
//                                    the previous version after it
//   .Name.app.install-XXXXXX/.tavrel-staging
//                                    the staging tag, naming the application, until the staged
//                                    version is sealed
//   Name.app/Contents/.tavrel-first-start
//                                    the first-start marker: written into the staged version,
//                                    it names the sibling that holds the previous version
//                                    ("previous=NAME"); once the new version's main method has
//                                    been reached it is replaced in one step by the removal
//                                    marker ("removing=NAME"), which stays until that sibling is
//                                    gone.
// Every step leaves the bundle's path holding one whole version, the old or the new, whenever
// the process is killed or the power fails. A previous version whose removal a killed or quickly
// ended process cut short is removed by the next start, which the removal marker tells; any
// other sibling left behind is removed by the next install. A start that finds no marker lists
// no folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tavrel::install {

inline constexpr const char* first_start_marker_name = ".tavrel-first-start";
// In a staging folder beside its Contents until it is sealed: "identifier=<CFBundleIdentifier>",
// so that a staging cut short before its Info.plist was extracted is still known as ours.
inline constexpr const char* staging_tag_name = ".tavrel-staging";

// ".Name.app.install-", the start of the name of every hidden sibling of `bundle`.
std::string sibling_prefix(const std::filesystem::path& bundle);

// True when `name` is one that create_staging_sibling gives: the prefix and six letters or digits.
bool is_sibling_name(const std::filesystem::path& bundle, const std::string& name);

// A new hidden sibling of `bundle`, on the same filesystem, holding only the staging tag for
// `identifier`, and locked by this process until exchange_folders or remove_staging, so that
// the clean-up of another process never removes a staging in progress. Throws
// std::system_error.
std::filesystem::path create_staging_sibling(const std::filesystem::path& bundle,
                                             const std::string& identifier);

// Removes the staging that this process holds (an install that failed before the exchange), in
// the order of remove_version_folder, and lets go of it. Errors are ignored.
void remove_staging(const std::filesystem::path& staging);

// The CFBundleIdentifier of the bundle folder it is given, or "" when it has none; each side
// reads Info.plists its own way.
using IdentifierReader = std::function<std::string(const std::filesystem::path& bundle)>;

// Removes the hidden siblings that earlier installs left behind (a staging cut short, a
// previous version no longer needed, one whose removal was cut short), keeping the one that the
// bundle's own first-start marker still names. Only a sibling that is ours is removed: a real
// folder (never a link) of this user with a sibling name, that holds a bundle with the
// bundle's own identifier (its Info.plist reached through no link), a staging tag for it, or
// nothing but folders, and that no other process holds locked. Throws std::system_error when
// the bundle's folder cannot be listed.
void remove_stale_siblings(const std::filesystem::path& bundle, const IdentifierReader& identifier_of);

// Removes a version's folder (a sibling) unless another process is removing it or staging into
// it. Its Info.plist goes last but for the empty folders that held it, so that a removal cut
// short leaves a sibling that remove_stale_siblings still knows as ours. Its folders that are
// read-only to this user are made writable for it first (as every removal here does). Errors
// are ignored: a sibling left over is removed by a later start.
void remove_version_folder(const std::filesystem::path& folder);

// Removes the staging tag, makes everything written into `staging` durable (each of its files
// and folders is synced, nothing else on its filesystem), then writes the first-start marker
// into it, naming `staging` itself: after the exchange that folder holds the previous version.
// Throws std::system_error.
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
        attempt_in_progress,  // another process holds the marker: a first start or a removal
        failed_before,        // a first start ended before the main method: roll back
        removal_unfinished,   // started before; the previous version's removal was cut short
    };
    State state = State::confirmed;
    // The previous version: for first_attempt and failed_before, the folder to return to; for
    // removal_unfinished, the folder to remove with finish_previous_removal.
    std::filesystem::path previous;
};

// Reads the marker of the bundle at the path `bundle`. Without a marker (the common case) this
// costs one failed open and throws nothing. On a first start it marks the attempt (durably); on
// a first start and on removal_unfinished it holds the marker's lock until confirm_first_start,
// finish_previous_removal or the end of the process. A first-start marker whose previous version
// is gone is removed: there is nothing to return to. Throws std::system_error.
FirstStart begin_start(const std::string& bundle);

// The main method has been reached. When this process holds the first-start marker, it is
// replaced (durably, in one step) by the removal marker, still held, and the previous version's
// folder is returned, for finish_previous_removal; empty otherwise. Throws std::system_error.
std::filesystem::path confirm_first_start(const std::string& bundle);

// Removes the previous version that the held removal marker names, then the marker (durably),
// and lets go of it; does nothing when this process holds no removal marker. With
// `identifier_of`, the folder is removed only when it is ours as remove_stale_siblings judges
// (a later start: the folder has lain unheld); without, as remove_version_folder does (the
// process that has just confirmed the start). A folder that another process holds is left, and
// so is the marker, for a later start. Throws std::system_error when the marker cannot be
// removed.
void finish_previous_removal(const std::filesystem::path& bundle, const std::filesystem::path& previous,
                             const IdentifierReader* identifier_of);

// Puts the previous version back at the bundle's path in one atomic step and removes the
// version that failed (as remove_version_folder does). Throws std::system_error.
void roll_back(const std::filesystem::path& bundle, const std::filesystem::path& previous);

}  // namespace tavrel::install
