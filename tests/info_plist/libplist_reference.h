// What libplist itself reads from a property list, to hold the Info.plist reader's own XML
// reading against: the top-level values of the known keys, taken from libplist's tree the way
// the reader took them before it read XML itself. Only for small inputs: libplist builds and
// frees its tree recursively.
#pragma once

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "info_plist/info_plist.h"
#include "info_plist/keys.h"

namespace tavrel::test {

inline info_plist::Value libplist_value(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return std::string(text, static_cast<std::size_t>(length));
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return number;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return number;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    default:
        return {};
    }
}

// libplist's reading of `bytes` in the reader's terms: the dictionary's known values, or the
// problem "is not a property list" (libplist refuses the file) or "holds no dictionary at its top".
inline info_plist::ReadResult libplist_read(std::string_view bytes)
{
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    const std::unique_ptr<void, void (*)(plist_t)> root(parsed, plist_free);
    if (!root) {
        return {std::nullopt, "is not a property list"};
    }
    if (plist_get_node_type(parsed) != PLIST_DICT) {
        return {std::nullopt, "holds no dictionary at its top"};
    }
    info_plist::InfoPlist info;
    for (const char* key : info_plist::known_keys) {
        if (plist_t node = plist_dict_get_item(parsed, key)) {
            info.values.insert_or_assign(key, libplist_value(node));
        }
    }
    return {std::move(info), {}};
}

// Equal values, where a real equals another of the same bits (NaN included).
inline bool same_value(const info_plist::Value& a, const info_plist::Value& b)
{
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
        const double x = std::get<double>(a);
        const double y = std::get<double>(b);
        return x == y ? std::signbit(x) == std::signbit(y) : (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

inline bool same_values(const info_plist::InfoPlist& a, const info_plist::InfoPlist& b)
{
    if (a.values.size() != b.values.size()) {
        return false;
    }
    for (const auto& [key, value] : a.values) {
        const auto other = b.values.find(key);
        if (other == b.values.end() || !same_value(value, other->second)) {
            return false;
        }
    }
    return true;
}

// The values as text, for a test's or a fuzz finding's message.
inline std::string describe(const info_plist::ReadResult& read)
{
    if (!read.plist) {
        return "refused: " + read.problem;
    }
    std::string text = "{";
    for (const auto& [key, value] : read.plist->values) {
        text += " " + key + "=";
        if (const auto* s = std::get_if<std::string>(&value)) {
            text += "\"" + *s + "\"";
        } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
            text += std::to_string(*u);
        } else if (const auto* d = std::get_if<double>(&value)) {
            text += std::to_string(*d);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            text += *flag ? "true" : "false";
        } else {
            text += "(other)";
        }
    }
    return text + " }";
}

}  // namespace tavrel::test
