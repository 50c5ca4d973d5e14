// The launch configuration record and its parser, which reads a block (block_format.h) without
// ever reading past the area it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel {

struct BurnedInData {
    bool run_on_main_thread = false;  // flag_run_on_main_thread
    bool console_app = false;         // flag_console_app
    bool flag_bit2 = false;           // flag_bit2_mask, carried but without effect
    bool aggressive_updates = false;  // flag_aggressive_updates
    bool flag_bit4 = false;           // flag_bit4_mask, carried but without effect
    std::uint32_t stack_size = 0;     // big-endian in the block
    std::string main_class;
    std::vector<std::string> jvm_options;
    std::vector<std::string> app_args;
    // Members are released in reverse order of declaration: app_args, jvm_options, main_class.
};

// Fills `record` from the block at the start of `area`. Returns a description of the damage
// when the block's counts or strings run past the end of `area`; the record is then partial.
std::optional<std::string> parse_block(std::span<const char> area, BurnedInData& record);

// The one record of the launcher process, parsed from its reserved area by the static
// initialiser of the process entry (launcher/process_entry.cpp), which alone defines it.
extern BurnedInData data;

}  // namespace tavrel
