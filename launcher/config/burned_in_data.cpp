// Parses the burned-in configuration block: flags, stack size, main class, JVM options and
// built-in application arguments, one forward pass, copying every string byte for byte.
#include "launcher/config/burned_in_data.h"

#include <cstring>

#include "launcher/config/block_format.h"

namespace tavrel {
namespace {

// A forward reader that never reads past the area it was given.
struct BlockReader {
    std::span<const char> area;
    // Never exceeds area.size(): both readers move it only past bytes they have found, so the
    // subtraction in string() cannot wrap around.
    std::size_t position = 0;

    std::optional<unsigned char> byte()
    {
        if (position >= area.size())
            return std::nullopt;
        // Plain char may be signed; without the cast a count byte of 200 could come out negative.
        return static_cast<unsigned char>(area[position++]);
    }

    // A lone NUL gives an empty string, while nullopt means that no NUL is left in the area; the
    // position then stays where it was.
    std::optional<std::string> string()
    {
        const char* start = area.data() + position;
        std::size_t left = area.size() - position;
        const void* nul = std::memchr(start, '\0', left);
        if (nul == nullptr)
            return std::nullopt;
        std::size_t length = static_cast<const char*>(nul) - start;
        // Steps over the NUL too, so that the next read starts on the following field.
        position += length + 1;
        return std::string(start, length);
    }
};

std::string damage_at(const char* field, std::size_t offset)
{
    return std::string(field) + " runs past the end of the area (at offset " +
           std::to_string(offset) + ")";
}

// Here nullopt means success, the reverse of the reader's methods. Elements read before the damage
// stay in `into`, and a count of 0 consumes just its own byte.
std::optional<std::string> read_strings(BlockReader& reader, const char* count_name,
                                        const char* element_name,
                                        std::vector<std::string>& into)
{
    std::size_t count_offset = reader.position;
    std::optional<unsigned char> count = reader.byte();
    if (!count)
        return damage_at(count_name, count_offset);
    // One more than the block holds: the launch appends its command option to the JVM options.
    into.reserve(into.size() + *count + 1u);
    for (unsigned i = 0; i < *count; ++i) {
        // Taken before the read, so that damage is reported at the element's first byte.
        std::size_t offset = reader.position;
        std::optional<std::string> element = reader.string();
        if (!element)
            return damage_at(element_name, offset);
        into.push_back(std::move(*element));
    }
    return std::nullopt;
}

}  // namespace

// Bytes after the last argument are not looked at, so a block may be shorter than its area.
std::optional<std::string> parse_block(std::span<const char> area, BurnedInData& record)
{
    BlockReader reader{area};
    std::optional<unsigned char> flags = reader.byte();
    if (!flags)
        return damage_at("the flags byte", 0);
    record.run_on_main_thread = (*flags & flag_run_on_main_thread) != 0;
    record.console_app = (*flags & flag_console_app) != 0;
    record.flag_bit2 = (*flags & flag_bit2_mask) != 0;
    record.aggressive_updates = (*flags & flag_aggressive_updates) != 0;
    record.flag_bit4 = (*flags & flag_bit4_mask) != 0;

    std::uint32_t stack_size = 0;
    // Most significant byte first: 00 20 00 00 grows through 0x20 and 0x2000 to 0x200000, which is
    // 2097152.
    for (int i = 0; i < 4; ++i) {
        std::optional<unsigned char> b = reader.byte();
        if (!b)
            return damage_at("the stack size", 1);
        stack_size = (stack_size << 8) | *b;
    }
    record.stack_size = stack_size;

    std::optional<std::string> main_class = reader.string();
    // Offset 5 follows one flags byte and four stack size bytes.
    if (!main_class)
        return damage_at("the main class", 5);
    record.main_class = std::move(*main_class);

    // Must precede the arguments: the shared reader finds their count only after the last option.
    if (auto damage = read_strings(reader, "the option count", "a JVM option", record.jvm_options))
        return damage;
    return read_strings(reader, "the argument count", "an application argument", record.app_args);
}

}  // namespace tavrel
