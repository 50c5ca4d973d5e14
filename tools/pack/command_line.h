// Helpers for tavrel-pack's command line that CLI11 does not cover: numbers in decimal or hex
// with a range, and empty values written as "--name=".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// `text` as a whole number in decimal or, after "0x", in hex, at most `max`. Throws
// std::runtime_error naming `option` when it is not such a number.
std::uint64_t parse_number(std::string_view text, std::uint64_t max, std::string_view option);

// The command line with every "--name=" (an empty value, for a name in `value_options`) split
// into "--name" and "". CLI11 would otherwise take the next word as the value.
std::vector<std::string> split_empty_values(int argc, const char* const* argv,
                                            const std::set<std::string>& value_options);

// The index in argv of the first word `marker` of the subcommand `command` (argv[1]) that
// comes before any "--": every word after it is the marker's own, taken literally. None when
// argv[1] is not `command` or the marker is missing.
std::optional<int> rest_marker(int argc, const char* const* argv, std::string_view command,
                               std::string_view marker);

}  // namespace tavrel
