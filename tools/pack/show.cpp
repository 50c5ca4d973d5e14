// The show subcommand's readers and formatters. Decoding is the launcher's own bounded parser,
// so what is shown is what the launcher will read.
#include "tools/pack/show.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "launcher/config/reserved_area.h"
#include "update_format/elf_file.h"

namespace tavrel {
namespace {

// Reads the block burned into a launcher image and renders it two ways. read_burned_block finds
// the reserved area, refuses one that is still build-time fill, and parses the rest into a
// BurnedBlock that holds both the raw flags byte and the record. describe_block turns that into
// text with control bytes escaped, while block_object builds JSON whose strings first pass through
// latin1_to_utf8, because the JSON library expects UTF-8 and the record's strings are arbitrary
// bytes. The functions share no state, so the BurnedBlock is all that links reading to output.
std::string hex_byte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    return text;
}

std::string escaped(const std::string& text)
{
    std::string out;
    // The unsigned type matters: as a negative signed char, a byte from 0x80 up would pass the c <
    // 0x20 test and be escaped, whereas here it is copied through unchanged.
    for (unsigned char c : text) {
        // Doubling the backslash keeps the output unambiguous: a newline byte becomes \x0a, while
        // the four literal characters \x0a become \\x0a.
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7f)
            out += "\\x" + hex_byte(c).substr(2);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string flag_names(const BurnedBlock& block)
{
    const BurnedInData& r = block.record;
    std::vector<std::string> names;
    if (r.run_on_main_thread)
        names.push_back("run_on_main_thread");
    if (r.console_app)
        names.push_back("console_app");
    if (r.flag_bit2)
        names.push_back("unused_0x04");
    if (r.aggressive_updates)
        names.push_back("aggressive_updates");
    if (r.flag_bit4)
        names.push_back("unused_0x10");
    // The record has no boolean for the top three bits, so they come from the raw byte: flags 0xA1
    // add "ignored bits 0xa0".
    if ((block.flags & 0xE0) != 0)
        names.push_back("ignored bits " + hex_byte(block.flags & 0xE0u));
    if (names.empty())
        return "none";
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

std::string numbered(const char* title, const std::vector<std::string>& list)
{
    std::string out = std::string(title) + ": " + std::to_string(list.size()) + "\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + escaped(list[i]) + "\n";
    return out;
}

nlohmann::ordered_json string_list(const std::vector<std::string>& list)
{
    // An explicit array makes an empty list print as [], where a default-constructed value would
    // print as null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const std::string& element : list)
        array.push_back(latin1_to_utf8(element));
    return array;
}

}  // namespace

std::string latin1_to_utf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Code points 0x80 to 0xFF take two UTF-8 bytes, the top two bits in the first and the
            // low six in the second: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

BurnedBlock read_burned_block(std::span<const char> image)
{
    std::span<const char> area = image.subspan(find_reserved_area(image), reserved_area_size);
    // The search leaves out the area's last byte, so an area counts as unburned when all the bytes
    // before it are fill. Testing this before parse_block gives a fresh launcher its own message
    // instead of a report of damage.
    auto fill_end = std::find_if(area.begin(), area.end() - 1,
                                 [](char c) { return c != reserved_area_fill; });
    if (fill_end == area.end() - 1)
        throw std::runtime_error("no block has been burned into this launcher yet");
    BurnedBlock block;
    block.flags = static_cast<std::uint8_t>(area[0]);
    if (auto damage = parse_block(area, block.record))
        throw std::runtime_error("the burned-in block is damaged: " + *damage);
    return block;
}

std::string describe_block(const BurnedBlock& block)
{
    const BurnedInData& r = block.record;
    return "flags: " + hex_byte(block.flags) + " (" + flag_names(block) + ")\n" +
           "stack size: " + std::to_string(r.stack_size) + " bytes\n" +
           "main class: " + escaped(r.main_class) + "\n" + numbered("JVM options", r.jvm_options) +
           numbered("arguments", r.app_args);
}

nlohmann::ordered_json block_object(const BurnedBlock& block)
{
    const BurnedInData& r = block.record;
    // The ordered type keeps keys in the order of these assignments, so moving a line changes the
    // printed output.
    nlohmann::ordered_json object;
    object["flags"] = block.flags;
    object["run_on_main_thread"] = r.run_on_main_thread;
    object["console_app"] = r.console_app;
    object["unused_0x04"] = r.flag_bit2;
    object["aggressive_updates"] = r.aggressive_updates;
    object["unused_0x10"] = r.flag_bit4;
    object["stack_size"] = r.stack_size;
    object["main_class"] = latin1_to_utf8(r.main_class);
    object["jvm_options"] = string_list(r.jvm_options);
    object["app_args"] = string_list(r.app_args);
    return object;
}

std::string json_line(const nlohmann::ordered_json& object)
{
    // ensure_ascii writes every code point above 0x7F as \uXXXX, as the test launcher does; a
    // text that is not UTF-8 (an Info.plist value, say) gets U+FFFD where it breaks.
    return object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string block_json(const BurnedBlock& block)
{
    return json_line(block_object(block));
}

}  // namespace tavrel
