// Encodes a launch configuration block in the byte format the launcher parses before main:
// flags, big-endian stack size, main class, counted JVM options and built-in arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/config/reserved_area.h"

namespace tavrel {

// Masks of the flags byte that tavrel-pack sets by name.
inline constexpr std::uint8_t flag_run_on_main_thread = 0x01;
inline constexpr std::uint8_t flag_console_app = 0x02;
inline constexpr std::uint8_t flag_aggressive_updates = 0x08;

inline constexpr std::uint32_t default_stack_size = 2097152;

// The area's last byte is its NUL, so a block may use every byte before it.
inline constexpr std::size_t max_block_size = reserved_area_size - 1;
inline constexpr std::size_t max_list_size = 255;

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

}  // namespace tavrel
