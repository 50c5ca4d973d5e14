// Finds the launcher's reserved area in a built launcher: the ELF64 section of its own,
// looked up by name in the section header table.
#pragma once

#include <cstddef>
#include <span>

namespace tavrel {

// The file offset of the reserved area in `image`, the whole content of a launcher file.
// Throws std::runtime_error, saying why, when `image` is not a little-endian ELF64 file, has no
// section named after the area, has it more than once, or when the section is not exactly the
// area's size or does not lie inside the file. Every offset is checked against the image's size.
std::size_t find_reserved_area(std::span<const char> image);

}  // namespace tavrel
