// The installation's channel record and the channel name rule (see channels.h).
#include "install/channels.h"

#include <algorithm>
#include <stdexcept>

#include "install/state_file.h"

namespace tavrel::install {
namespace {

// Checks channel names, splits separated lists into them, and keeps an installation's choice as
// one comma-joined value in its state record. Writing validates every name and puts the default
// channel first; reading runs the value through the same list parser and takes the default out
// again, so callers handle only the added channels.
constexpr std::string_view record_name = "channels";
constexpr std::string_view channels_key = "channels";

}  // namespace

bool is_channel_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Punctuation is refused at index 0, so "-beta" fails while "beta-2" passes; uppercase
        // fails anywhere.
        if (!alphanumeric && (i == 0 || (c != '.' && c != '_' && c != '-')))
            return false;
    }
    return true;
}

std::vector<std::string> channel_list(std::string_view text, std::vector<std::string>* refused)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // With "beta, rc" the pieces are "beta", "" and "rc"; the empty one is skipped, and start
    // becomes 9, past size 8, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(", \t\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string name(text.substr(start, end - start));
        if (!name.empty()) {
            if (!is_channel_name(name)) {
                // Unlike accepted names, a refused one is reported each time it occurs.
                if (refused)
                    refused->push_back(name);
            } else if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
        start = end + 1;
    }
    return names;
}

void remember_channels(std::string_view identifier, const std::vector<std::string>& channels)
{
    const std::optional<std::filesystem::path> record = state_file_path(identifier, record_name);
    if (!record)
        throw std::invalid_argument("the bundle identifier \"" + std::string(identifier) +
                                    "\" names no state folder");
    // {"beta", "default"} becomes "default,beta". A bad name throws before anything is written, so
    // the earlier record stays.
    std::string value(default_channel);
    for (const std::string& name : channels) {
        if (!is_channel_name(name))
            throw std::invalid_argument("\"" + name + "\" is not a channel name (a-z, 0-9, '.', '_' "
                                        "and '-', at most 64)");
        if (name != default_channel)
            value += "," + name;
    }
    remember_state_value(*record, channels_key, value);
}

std::optional<std::vector<std::string>> remembered_channels(std::string_view identifier)
{
    const std::optional<std::filesystem::path> record = state_file_path(identifier, record_name);
    if (!record)
        return std::nullopt;
    const std::optional<std::string> value = remembered_state_value(*record, channels_key);
    if (!value)
        return std::nullopt;
    std::vector<std::string> channels = channel_list(*value);
    // A record of just "default" gives an empty list, which is distinct from nullopt, the answer
    // without a record.
    channels.erase(std::remove(channels.begin(), channels.end(), std::string(default_channel)),
                   channels.end());
    return channels;
}

}  // namespace tavrel::install
