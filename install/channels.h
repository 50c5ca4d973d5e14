// The update channels an installation has opted into, and the rule for a channel name. The
// choice made at run time (OnlineUpdater.setChannels) is remembered in the installation's state
// folder as "channels=default,beta", the default channel always first; without that record the
// bundle's Info.plist TavrelChannels counts. The launcher writes the record, the update
// framework reads it, and tavrel-pack checks names with the same rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::install {

// The channel every installation sees; items without a channel are in it.
inline constexpr std::string_view default_channel = "default";

// A channel name: 1 to 64 of a-z, 0-9, '.', '_' and '-', starting with a letter or digit.
bool is_channel_name(std::string_view name);

// The names of a comma- or blank-separated list that are channel names, in order, each once;
// `refused` gets the others.
std::vector<std::string> channel_list(std::string_view text, std::vector<std::string>* refused = nullptr);

// Remembers `channels` (the default channel need not be among them) for the bundle
// `identifier`. Throws std::system_error or std::invalid_argument (no state folder, a name that
// is no channel name, or a list too long for the record).
void remember_channels(std::string_view identifier, const std::vector<std::string>& channels);

// The channels remembered for `identifier`, the default one left out; none without a record.
std::optional<std::vector<std::string>> remembered_channels(std::string_view identifier);

}  // namespace tavrel::install
