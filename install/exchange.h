// The atomic exchange of two folders, the step that puts a staged version in the bundle's place
// (and, in a roll back, the previous version back), and the folder sync that makes it durable.
#pragma once

#include <filesystem>

namespace tavrel::install {

// Exchanges the two folders in one atomic step (renameat2 with RENAME_EXCHANGE) and syncs their
// parent folder, so that the exchange survives a power loss. Throws std::system_error.
void exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Syncs a folder's entry list to disk. Throws std::system_error.
void sync_folder(const std::filesystem::path& folder);

}  // namespace tavrel::install
