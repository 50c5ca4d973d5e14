// The byte format of the launch configuration block, for the parser that the launcher runs
// before main and the encoder that tavrel-pack burns with: the flags byte, the stack size as
// four big-endian bytes, the main class, then the JVM options and the built-in arguments, each
// a count byte followed by that many NUL-terminated strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/config/reserved_area.h"

namespace tavrel {

// The bits of the flags byte. Bits 2 and 4 are carried but change nothing; bits 5 to 7 are ignored.
inline constexpr std::uint8_t flag_run_on_main_thread = 0x01;
inline constexpr std::uint8_t flag_console_app = 0x02;
inline constexpr std::uint8_t flag_bit2_mask = 0x04;
inline constexpr std::uint8_t flag_aggressive_updates = 0x08;
inline constexpr std::uint8_t flag_bit4_mask = 0x10;

// The block format's number: a launcher and a tavrel-pack of the same number read each other's
// blocks. It counts changes of the layout above or of a flag's meaning, never of the content.
inline constexpr int block_format_version = 1;

// The JVM thread's stack size when nobody asks for another.
inline constexpr std::uint32_t default_stack_size = 2097152;

// The area's last byte is its NUL, so a block may use every byte before it.
inline constexpr std::size_t max_block_size = reserved_area_size - 1;
// A count is one byte.
inline constexpr std::size_t max_list_size = 255;

// The JVM option that records, in decimal, the size in bytes of the application class-data
// archive that another option names: the launcher leaves out an archive of any other size, which
// the JVM would map past the file's end.
inline constexpr const char* archive_size_option = "-Dtavrel.archive.size=";

}  // namespace tavrel
