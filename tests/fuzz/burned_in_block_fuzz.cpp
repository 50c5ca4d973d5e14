// Fuzz target: the configuration block parser, given a reserved area built from the input as a
// burned launcher holds it (the input at the start, fill bytes, the final NUL), and given the
// input alone. A block that parses must read back equal after tavrel-pack's encoder wrote it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/config/block_encoding.h"
#include "launcher/config/burned_in_data.h"
#include "launcher/config/reserved_area.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::BurnedInData;
using tavrel::fuzz::check;

// Exactly reserved_area_size bytes on the heap, so that AddressSanitizer reports any read past
// the area's last byte.
std::unique_ptr<char[]> make_area(const std::uint8_t* block, std::size_t size, char fill)
{
    std::unique_ptr<char[]> area(new char[tavrel::reserved_area_size]);
    std::memset(area.get(), fill, tavrel::reserved_area_size - 1);
    area[tavrel::reserved_area_size - 1] = '\0';
    std::memcpy(area.get(), block, std::min(size, tavrel::reserved_area_size - 1));
    return area;
}

bool same_record(const BurnedInData& a, const BurnedInData& b)
{
    return a.run_on_main_thread == b.run_on_main_thread && a.console_app == b.console_app &&
           a.flag_bit2 == b.flag_bit2 && a.aggressive_updates == b.aggressive_updates &&
           a.flag_bit4 == b.flag_bit4 && a.stack_size == b.stack_size &&
           a.main_class == b.main_class && a.jvm_options == b.jvm_options &&
           a.app_args == b.app_args;
}

// The bytes the record's block takes: flags, stack size, the strings with their NULs, counts.
std::size_t block_length(const BurnedInData& record)
{
    std::size_t length = 5 + record.main_class.size() + 1 + 1 + 1;
    for (const std::string& option : record.jvm_options)
        length += option.size() + 1;
    for (const std::string& argument : record.app_args)
        length += argument.size() + 1;
    return length;
}

bool has_nul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

void check_fields(const BurnedInData& record, const char* area)
{
    const auto flags = static_cast<unsigned char>(area[0]);
    check(record.run_on_main_thread == ((flags & 0x01) != 0), "flags bit 0");
    check(record.console_app == ((flags & 0x02) != 0), "flags bit 1");
    check(record.flag_bit2 == ((flags & 0x04) != 0), "flags bit 2");
    check(record.aggressive_updates == ((flags & 0x08) != 0), "flags bit 3");
    check(record.flag_bit4 == ((flags & 0x10) != 0), "flags bit 4");
    std::uint32_t stack_size = 0;
    for (int i = 1; i <= 4; ++i)
        stack_size = stack_size * 256u + static_cast<unsigned char>(area[i]);
    check(record.stack_size == stack_size, "stack size is big-endian and unsigned");
    check(record.jvm_options.size() <= 255 && record.app_args.size() <= 255, "counts are bytes");
    check(!has_nul(record.main_class), "the main class holds no NUL");
    check(std::none_of(record.jvm_options.begin(), record.jvm_options.end(), has_nul) &&
              std::none_of(record.app_args.begin(), record.app_args.end(), has_nul),
          "no option or argument holds a NUL");
}

tavrel::BlockContent content_of(const BurnedInData& record, unsigned char flags)
{
    return {flags, record.stack_size, record.main_class, record.jvm_options, record.app_args};
}

void check_round_trip(const BurnedInData& record, const char* area)
{
    const std::size_t length = block_length(record);
    check(length <= tavrel::reserved_area_size, "a parsed block lies inside the area");
    const tavrel::BlockContent content = content_of(record, static_cast<unsigned char>(area[0]));
    if (length > tavrel::max_block_size) {
        // The block took the area's final NUL as its last byte; tavrel-pack never writes one.
        bool refused = false;
        try {
            tavrel::encode_block(content);
        } catch (const std::runtime_error&) {
            refused = true;
        }
        check(refused, "the encoder refuses a block that takes the area's final NUL");
        return;
    }
    const std::vector<char> encoded = tavrel::encode_block(content);
    check(encoded.size() == length, "the encoded block has the parsed block's length");
    check(std::equal(encoded.begin(), encoded.end(), area),
          "the encoder writes the very bytes it was parsed from");

    // Whatever the bytes after the block hold, the record is the same.
    const auto burned = make_area(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                  encoded.size(), '\0');
    BurnedInData again;
    check(!tavrel::parse_block({burned.get(), tavrel::reserved_area_size}, again),
          "an encoded block parses");
    check(same_record(record, again), "an encoded block reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto area = make_area(data, size, tavrel::reserved_area_fill);
    BurnedInData record;
    const auto damage = tavrel::parse_block({area.get(), tavrel::reserved_area_size}, record);
    if (damage) {
        check(damage->find(" runs past the end of the area (at offset ") != std::string::npos,
              "damage is described");
    } else {
        check_fields(record, area.get());
        check_round_trip(record, area.get());
    }

    // The input on its own: a span that ends exactly where the input ends.
    std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    std::memcpy(exact.get(), data, size);
    BurnedInData alone;
    if (!tavrel::parse_block({exact.get(), size}, alone) &&
        size < tavrel::reserved_area_size) {
        // A block complete within the input is complete within the area, whatever follows it.
        check(!damage, "a block complete in the input parses in the area");
        check(same_record(alone, record), "the bytes after a complete block change nothing");
    }
    return 0;
}
