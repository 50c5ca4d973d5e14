// The shape of a binary property list measured without building it: its deepest nesting and
// how many values it expands into. Read before libplist parses a file.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::info_plist {

enum class Shape { fits, too_deep, too_many_values, malformed };

// Binary ("bplist00"): the objects reachable from the top object, counted as libplist would
// build them (an object referred to twice is built twice); a reference cycle is malformed.
Shape binary_shape(std::string_view data, std::size_t depth_limit, std::size_t value_limit);

}  // namespace tavrel::info_plist
