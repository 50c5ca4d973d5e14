// Encodes a launch configuration block in the byte format of block_format.h, for tavrel-pack to
// burn into a launcher, and checks a block given as bytes against what the launcher can read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "launcher/config/block_format.h"

namespace tavrel {

// What a block says, with the flags as the raw byte (bits 5 to 7 included).
struct BlockContent {
    std::uint8_t flags = 0;
    std::uint32_t stack_size = default_stack_size;
    std::string main_class;
    std::vector<std::string> jvm_options;
    std::vector<std::string> app_args;
};

// The block's bytes. Throws std::runtime_error, with a message fit for the user, when a string
// holds a NUL, a list has more than 255 elements or the block would not fit in the area.
std::vector<char> encode_block(const BlockContent& content);

// Throws std::runtime_error when `block` is empty, longer than the area allows, or is not a
// block the launcher's parser reads without running past its end.
void check_block(std::span<const char> block);

}  // namespace tavrel
