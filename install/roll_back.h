// Returning to the previous version when the new one failed its first start.
#pragma once

#include <filesystem>

namespace tavrel::install {

// Puts the previous version back at the bundle's path in one atomic step and removes the
// version that failed (as remove_version_folder does). Throws std::system_error.
void roll_back(const std::filesystem::path& bundle, const std::filesystem::path& previous);

}  // namespace tavrel::install
