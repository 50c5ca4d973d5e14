// Small records of one installation in its state folder,
// ${XDG_STATE_HOME:-$HOME/.local/state}/tavrel/<identifier>/, beside the update trust record: the
// version that failed to start, the version the user skipped, the rollout number and the
// channels chosen at run time. Each is one line "key=value", written by rename so that a reader
// sees the old record or the new one, and read only when it is a regular file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::install {

// The records that belong to one copy of the application, by file name.
inline constexpr std::string_view failed_version_record = "failed-version";
inline constexpr std::string_view skipped_version_record = "skipped-version";
inline constexpr std::string_view rollout_record = "rollout";

// The path of the record `name` for the bundle `identifier` (letters, digits, '.', '_' and '-',
// not starting with '.'); none when the identifier cannot name a folder or neither variable
// names an absolute folder (a relative XDG_STATE_HOME is ignored, as the base directory rules
// say).
std::optional<std::filesystem::path> state_file_path(std::string_view identifier, std::string_view name,
                                                     const char* xdg_state_home, const char* home);
// The same from the process's environment.
std::optional<std::filesystem::path> state_file_path(std::string_view identifier, std::string_view name);

// Writes "key=value" atomically (a whole new file renamed over the old one, then synced), its
// folders private to the user. Throws std::system_error; std::invalid_argument for a value that
// a one-line record cannot hold (empty, over 255 bytes, or holding a control character).
void remember_state_value(const std::filesystem::path& record, std::string_view key,
                          const std::string& value);

// The value of the record; none when there is none, it is not a regular file (opened without
// waiting, so a FIFO in its place holds nobody), or it holds anything but "key=value\n".
std::optional<std::string> remembered_state_value(const std::filesystem::path& record,
                                                  std::string_view key);

// Removes the records that belong to the copy of the application that lay here before (the
// version that failed to start, the version skipped, the rollout number), for a copy installed
// afresh in its place; the channels the user chose stay. A record that is not there is no
// error. Throws std::system_error naming the record that could not be removed.
void forget_copy_records(std::string_view identifier);

}  // namespace tavrel::install
