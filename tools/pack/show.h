// Reads back the block burned into a launcher and presents it, as text for people or as one
// JSON object for programs.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "launcher/config/burned_in_data.h"

namespace tavrel {

// The parsed record with the raw flags byte, which the record keeps only as five booleans.
struct BurnedBlock {
    std::uint8_t flags = 0;
    BurnedInData record;
};

// The block in the area of `image`, a launcher file's content. Throws std::runtime_error when
// the image has no area, the area holds only its build-time fill, or the block's counts or
// strings run past the area.
BurnedBlock read_burned_block(std::span<const char> image);

// Several lines: flags by name and in hex, stack size, main class, numbered options and
// arguments. Control bytes and backslashes in strings are escaped (\xNN, \\).
std::string describe_block(const BurnedBlock& block);

// One JSON object on one line. Strings carry their bytes as the code points U+0000 to U+00FF,
// so that any byte sequence survives (decode the JSON text, then encode each string as Latin-1).
// The flags are named by what they do; the two bits that do nothing by their masks
// (unused_0x04, unused_0x10).
std::string block_json(const BurnedBlock& block);

// The object that block_json writes, for a caller that adds to it.
nlohmann::ordered_json block_object(const BurnedBlock& block);

// A JSON object as block_json writes it: one line, every byte above 0x7F as \u00XX.
std::string json_line(const nlohmann::ordered_json& object);

// A string's bytes as the code points U+0000 to U+00FF, encoded as UTF-8 for the JSON library.
std::string latin1_to_utf8(const std::string& bytes);

}  // namespace tavrel
