// The one reader of ELF files: where a launcher's configuration area lies and whether its block
// reads, which processor an image is built for, and how many bytes a library's loadable segments
// need. tavrel-pack, the installation's checks of an update and the framework loader use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavrel {

// The file offset of the reserved area in `image`, the whole content of a launcher file.
// Throws std::runtime_error, saying why, when `image` is not a little-endian ELF64 file, has no
// section named after the area, has it more than once, or when the section is not exactly the
// area's size or does not lie inside the file. Every offset is checked against the image's size.
std::size_t find_reserved_area(std::span<const char> image);

// Checks that the block burned into `image` at `area` (find_reserved_area's offset) parses as the
// launcher's start parses it. Throws std::runtime_error saying why.
void check_burned_block(std::span<const char> image, std::size_t area);

// The e_machine field of a little-endian ELF image's header; none when `image` is no ELF file.
std::optional<std::uint16_t> elf_machine(std::span<const char> image);

// The number of bytes the loadable segments of the ELF64 file open at `fd` span from its start
// (the end of the furthest PT_LOAD segment's file bytes), read with pread; none when the file is
// no little-endian ELF64 file or its program header table cannot be read, which the loader then
// reports itself.
std::optional<std::uint64_t> loaded_extent(int fd);

}  // namespace tavrel
