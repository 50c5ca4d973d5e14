// Property-list files built in memory for the reader's tests: XML and binary forms of a
// libplist tree, and binary files laid out by hand, which libplist itself would not write
// (nested past any sane depth, objects shared many times over, reference cycles).
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::string xml_of(plist_t node)
{
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return bytes;
}

inline std::string binary_of(plist_t node)
{
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    std::string bytes(bin, length);
    plist_to_bin_free(bin);
    return bytes;
}

inline void append_big_endian(std::string& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t k = size; k-- > 0;) {
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// A binary property list of arrays: object i holds the references children[i] (4 bytes each).
// The top object is object 0.
inline std::string binary_arrays(const std::vector<std::vector<std::uint32_t>>& children)
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& refs : children) {
        offsets.push_back(out.size());
        if (refs.size() < 15) {
            out += static_cast<char>(0xA0 | refs.size());
        } else {
            out += static_cast<char>(0xAF);
            out += static_cast<char>(0x12);  // a four-byte integer count follows
            append_big_endian(out, refs.size(), 4);
        }
        for (std::uint32_t ref : refs) {
            append_big_endian(out, ref, 4);
        }
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) {
        append_big_endian(out, offset, 4);
    }
    out += std::string(6, '\0');
    out += static_cast<char>(4);  // offset size
    out += static_cast<char>(4);  // reference size
    append_big_endian(out, children.size(), 8);
    append_big_endian(out, 0, 8);
    append_big_endian(out, table, 8);
    return out;
}

// `levels` arrays, each holding the next (`fan_out` references to it); the last is empty.
inline std::string nested_binary_arrays(std::uint32_t levels, std::uint32_t fan_out = 1)
{
    std::vector<std::vector<std::uint32_t>> children(levels);
    for (std::uint32_t i = 0; i + 1 < levels; ++i) {
        children[i].assign(fan_out, i + 1);
    }
    return binary_arrays(children);
}

// An XML plist whose top dictionary holds one key with `levels` arrays nested in each other.
inline std::string nested_xml_arrays(std::size_t levels)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>";
    for (std::size_t i = 0; i < levels; ++i) {
        xml += "<array>";
    }
    for (std::size_t i = 0; i < levels; ++i) {
        xml += "</array>";
    }
    return xml + "<key>CFBundleVersion</key><string>1.0</string></dict></plist>\n";
}

}  // namespace tavrel::test
