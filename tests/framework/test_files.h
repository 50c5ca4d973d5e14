// Test helpers: Info.plist files written from a list of entries (XML, or binary laid out by
// hand, so that a test needs no libplist to write one), and the shared temporary directory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tavrel::test {

// One entry of a plist dictionary: the key and its value written as plist XML
// (e.g. "<string>1.0</string>" or "<integer>3600</integer>").
using PlistEntry = std::pair<std::string, std::string>;

inline std::string plist_xml(const std::vector<PlistEntry>& entries)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : entries) {
        xml += "<key>" + key + "</key>" + value + "\n";
    }
    return xml + "</dict></plist>\n";
}

inline std::string string_value(const std::string& text)
{
    return "<string>" + text + "</string>";
}

// A binary property list ("bplist00") of one dictionary whose keys and values are ASCII strings
// shorter than 256 bytes, fewer than 15 entries: object 0 is the dictionary, then the keys, then
// the values; references of one byte, offsets of two.
inline std::string binary_string_plist(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    offsets.push_back(out.size());
    out += static_cast<char>(0xD0 | entries.size());
    for (std::size_t i = 0; i < 2 * entries.size(); ++i) {
        out += static_cast<char>(1 + i);
    }
    auto add_string = [&](const std::string& text) {
        offsets.push_back(out.size());
        if (text.size() < 15) {
            out += static_cast<char>(0x50 | text.size());
        } else {
            out += static_cast<char>(0x5F);
            out += static_cast<char>(0x10);  // a one-byte integer holds the length
            out += static_cast<char>(text.size());
        }
        out += text;
    };
    for (const auto& entry : entries) {
        add_string(entry.first);
    }
    for (const auto& entry : entries) {
        add_string(entry.second);
    }
    const std::size_t table = out.size();
    for (std::size_t offset : offsets) {
        out += static_cast<char>(offset >> 8);
        out += static_cast<char>(offset & 0xFF);
    }
    out += std::string(6, '\0');
    out += static_cast<char>(2);  // offset size
    out += static_cast<char>(1);  // reference size
    auto append_u64 = [&](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    append_u64(offsets.size());
    append_u64(0);
    append_u64(table);
    return out;
}

}  // namespace tavrel::test
