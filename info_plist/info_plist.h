// A bundle's Info.plist read into its top-level values: pure parsing, no state. The form is told
// by the bytes: XML is read with pugixml (xml_plist.h), the binary form with libplist. A file
// that is too large, nests too deep or would expand into too many values is refused before it
// is built: libplist builds and frees its tree recursively, so such a file would otherwise
// overflow the stack of the process that reads it.
//
// The caller hands in a way to get libplist's functions, asked for only when a file is binary:
// the launcher and the update framework load libplist at that first binary file
// (platform/linux/bundle.cpp, framework/src/plist_library.cpp), so that they start, and read an
// XML Info.plist, on a system without libplist; programs that link libplist pass it as linked
// (linked_plist.h).
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel::info_plist {

// An Info.plist is a few kilobytes with a handful of levels; these bounds are far beyond any.
inline constexpr std::size_t max_bytes = 1024 * 1024;
// Levels of nesting: XML elements (the plist element is the first) or binary objects.
inline constexpr std::size_t max_depth = 32;
// Values a binary file may expand into (one object can be referred to from many places).
inline constexpr std::size_t max_values = 100000;

// One top-level value: a string, an integer (libplist keeps every integer as an unsigned 64-bit
// number, so a negative one reads as a value above the signed range), a real, a boolean, or
// std::monostate for any other kind (date, data, array, dictionary).
using Value = std::variant<std::monostate, std::string, std::uint64_t, double, bool>;

// The libplist functions the reader calls.
struct PlistFunctions {
    decltype(&plist_from_memory) from_memory;
    decltype(&plist_free) free;
    decltype(&plist_get_node_type) get_node_type;
    decltype(&plist_get_string_ptr) get_string_ptr;
    decltype(&plist_get_uint_val) get_uint_val;
    decltype(&plist_get_real_val) get_real_val;
    decltype(&plist_get_bool_val) get_bool_val;
    decltype(&plist_dict_get_item) dict_get_item;
};

// libplist's functions for a binary file, or why there are none: functions null and an error
// such as "libplist-2.0.so.3 could not be loaded: <reason>".
struct BinaryReader {
    const PlistFunctions* functions = nullptr;
    std::string error;
};
using LoadBinaryReader = BinaryReader (*)();

// The values of the keys in keys.h that the file holds at its top level; no other key is read.
struct InfoPlist {
    std::map<std::string, Value, std::less<>> values;
};

// The dictionary, or why there is none, in a few words that follow "the Info.plist ...":
// "is larger than 1048576 bytes", "nests deeper than 32 levels", "is not a property list",
// "is not a regular file" (a FIFO, a device or a socket, which the reader never waits for),
// "is binary and cannot be read without libplist: <reason>".
struct ReadResult {
    std::optional<InfoPlist> plist;
    std::string problem;
};

ReadResult parse(std::string_view bytes, LoadBinaryReader load_libplist);
ReadResult read_file(const std::string& path, LoadBinaryReader load_libplist);

// The string value of `key`; none when the key is absent or its value is no string. Throws
// std::logic_error for a key that is not in known_keys (keys.h), which the reader never reads.
std::optional<std::string> string_value(const InfoPlist& plist, std::string_view key);

// The value of `key`; none when the key is absent. Throws as string_value does.
const Value* find(const InfoPlist& plist, std::string_view key);

}  // namespace tavrel::info_plist
