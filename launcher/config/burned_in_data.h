// The launch configuration record, parsed from the burned-in block before main runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel {

struct BurnedInData {
    bool run_on_main_thread = false;  // flags bit 0
    bool console_app = false;         // flags bit 1
    bool flag_bit2 = false;           // flags bit 2, carried but without effect
    bool aggressive_updates = false;  // flags bit 3
    bool flag_bit4 = false;           // flags bit 4, carried but without effect
    std::uint32_t stack_size = 0;     // big-endian in the block
    std::string main_class;
    std::vector<std::string> jvm_options;
    std::vector<std::string> app_args;
    // Members are released in reverse order of declaration: app_args, jvm_options, main_class.

    BurnedInData() = default;

    // Parses the block at the start of a reserved area of reserved_area_size bytes. A block
    // that runs past the area ends the process with one line on standard error and status 1.
    explicit BurnedInData(const char* area);
};

// Fills `record` from the block at the start of `area`. Returns a description of the damage
// when the block's counts or strings run past the end of `area`; the record is then partial.
std::optional<std::string> parse_block(std::span<const char> area, BurnedInData& record);

// The one record of the process, built by the static initialiser of the process entry.
extern BurnedInData data;

}  // namespace tavrel
