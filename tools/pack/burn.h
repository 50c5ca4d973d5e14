// Burns a block into a launcher: the block goes to the start of the reserved area, the rest of
// the area is reset to its fill and final NUL, and nothing else in the file changes.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace tavrel {

// `launcher` with `block` burned into its area (found by its section). Throws
// std::runtime_error when the launcher has no usable area or the block does not pass check_block
// (launcher/config/block_encoding.h).
std::vector<char> burn_block(std::vector<char> launcher, std::span<const char> block);

// Reads `launcher`, burns `block` into it and writes the result to `out` with the launcher's
// permission bits. `out` may be `launcher` itself. On failure no file is written.
void burn_launcher_file(const std::filesystem::path& launcher, std::span<const char> block,
                        const std::filesystem::path& out);

}  // namespace tavrel
