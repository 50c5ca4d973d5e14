// The first-start marker, the one piece of state of an install: written into the staged version
// before the exchange, it names the previous version; the first start of the new version marks
// its attempt in it, and once the main method is reached it becomes the removal marker, which
// stays until the previous version is gone (sibling_names.h shows where each lies).
#pragma once

#include <filesystem>
#include <string>

#include "install/clean_up.h"

namespace tavrel::install {

inline constexpr const char* first_start_marker_name = ".tavrel-first-start";
// Written beside it with the marker: the removal marker that the first start puts in its place.
inline constexpr const char* prepared_removal_marker_name = ".tavrel-first-start.new";

// Writes the first-start marker into the staged version `staging`, naming `staging` itself
// (after the exchange that folder holds the previous version), durably; and beside it the
// removal marker that will replace it (Contents/.tavrel-first-start.new, "removing=NAME"), so
// that recording the first start later writes nothing new. Throws std::system_error.
void write_first_start_marker(const std::filesystem::path& staging);

// True when the bundle's first-start marker names `previous` as the previous version: the
// exchange with that staging folder has happened.
bool marker_names(const std::filesystem::path& bundle, const std::filesystem::path& previous);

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
// replaced (durably, in one step) by the removal marker that the seal prepared beside it, still
// held, and the previous version's folder is returned, for finish_previous_removal; empty
// otherwise. This needs no new file or block, so a full disk does not stop it. Should the
// replacement fail all the same, the first-start marker is removed instead, so that the next
// start never rolls back the version that started; the previous version is then left for the
// next install's clean-up, empty is returned, and `recorded_by_removal` (when given) gets the
// reason. Throws std::system_error when not even the removal succeeds.
std::filesystem::path confirm_first_start(const std::string& bundle,
                                          std::string* recorded_by_removal = nullptr);

// Removes the previous version that the held removal marker names, then the marker (durably),
// and lets go of it; does nothing when this process holds no removal marker. With
// `identifier_of`, the folder is removed only when it is ours as remove_stale_siblings judges
// (a later start: the folder has lain unheld); without, as remove_version_folder does (the
// process that has just confirmed the start). A folder that another process holds is left, and
// so is the marker, for a later start. Throws std::system_error when the marker cannot be
// removed.
void finish_previous_removal(const std::filesystem::path& bundle, const std::filesystem::path& previous,
                             const IdentifierReader* identifier_of);

// Lets go of the marker this process holds, if any: a roll back does, once the version that
// held it has been exchanged out.
void release_held_marker();

}  // namespace tavrel::install
