// A version that the unsigned metadata.properties claimed before a start and that the signed
// feed showed wrong (its newest item was not newer than the running version): one line
// "version=<claimed>" in the state folder's metadata-shown-wrong. Written by the update
// framework's check that the claim forced, read by the version probe of later starts, which
// then start without waiting for the same check again.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::install {

// Records `version` for the bundle `identifier` (nothing when the identifier names no state
// folder). Throws std::system_error, and std::invalid_argument for a version that a one-line
// record cannot hold.
void remember_metadata_shown_wrong(std::string_view identifier, const std::string& version);

// Whether the feed showed `version`, claimed by the metadata, wrong at an earlier start.
bool metadata_shown_wrong(std::string_view identifier, const std::string& version);

}  // namespace tavrel::install
