// The reserved area: a fixed-size constant in the launcher's read-only data that tavrel-pack
// overwrites, in place, with the launch configuration block after the launcher has been built.
#pragma once

#include <cstddef>

namespace tavrel {

// 16,463 bytes of content and a final NUL. The size and the section name are what tavrel-pack
// relies on to find and rewrite the area in a built launcher.
inline constexpr std::size_t reserved_area_size = 16464;
inline constexpr char reserved_area_fill = '_';
inline constexpr const char* reserved_area_section = ".tavrel_config";

// The address of the area's first byte. The compiler cannot see through this pointer, so no
// read of the area is folded into its build-time content: what was burned in is what is read.
const char* reserved_area();

}  // namespace tavrel
