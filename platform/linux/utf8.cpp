// Strict UTF-8 validation, the repair that makes text from the JVM (modified UTF-8) or from the
// network displayable, and the conversion of command-line bytes into a Java string's UTF-16:
// nothing is dropped, every byte that cannot be kept is replaced.
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>

namespace tavrel::platform {
namespace {

unsigned char byte_at(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// How far the bytes at the start of `bytes` follow one well-formed sequence, and how long that
// sequence would be. Overlong forms, surrogates (U+D800 to U+DFFF) and code points above
// U+10FFFF are not well-formed; `matched` is 0 for a byte that cannot start a sequence. With
// `surrogates_as_sequences`, the three-byte form of a surrogate is scanned as one sequence, so
// that the caller can replace it as a whole, as the Java platform's decoder does.
struct Scan {
    std::size_t matched;
    std::size_t needed;
};

Scan scan_sequence(std::string_view bytes, bool surrogates_as_sequences = false)
{
    const unsigned char lead = byte_at(bytes, 0);
    if (lead < 0x80)
        return {1, 1};
    std::size_t needed = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        if (lead == 0xE0)
            second_low = 0xA0;  // lower would be overlong
        if (lead == 0xED && !surrogates_as_sequences)
            second_high = 0x9F;  // higher would be a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        if (lead == 0xF0)
            second_low = 0x90;  // lower would be overlong
        if (lead == 0xF4)
            second_high = 0x8F;  // higher would be above U+10FFFF
    } else {
        return {0, 1};
    }
    std::size_t matched = 1;
    while (matched < needed && matched < bytes.size()) {
        const unsigned char low = matched == 1 ? second_low : 0x80;
        const unsigned char high = matched == 1 ? second_high : 0xBF;
        const unsigned char next = byte_at(bytes, matched);
        if (next < low || next > high)
            break;
        ++matched;
    }
    return {matched, needed};
}

// The code point of a three-byte form that the strict scan rejects only for being a surrogate.
std::uint32_t three_byte_value(std::string_view bytes)
{
    return (std::uint32_t{byte_at(bytes, 0)} & 0x0F) << 12 |
           (std::uint32_t{byte_at(bytes, 1)} & 0x3F) << 6 | (std::uint32_t{byte_at(bytes, 2)} & 0x3F);
}

bool is_continuation(unsigned char b)
{
    return b >= 0x80 && b <= 0xBF;
}

// The JVM writes a character above U+FFFF as its two UTF-16 surrogates, three bytes each:
// ED A0-AF xx (high) followed by ED B0-BF xx (low).
bool starts_with_surrogate_pair(std::string_view bytes)
{
    return bytes.size() >= 6 && byte_at(bytes, 0) == 0xED && byte_at(bytes, 1) >= 0xA0 &&
           byte_at(bytes, 1) <= 0xAF && is_continuation(byte_at(bytes, 2)) &&
           byte_at(bytes, 3) == 0xED && byte_at(bytes, 4) >= 0xB0 && byte_at(bytes, 4) <= 0xBF &&
           is_continuation(byte_at(bytes, 5));
}

void append_four_byte(std::string& out, std::uint32_t code_point)
{
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
}

constexpr std::string_view nul_symbol = "\xE2\x90\x80";     // U+2400
constexpr std::string_view replacement = "\xEF\xBF\xBD";    // U+FFFD
constexpr char16_t replacement_unit = u'\uFFFD';

std::uint32_t code_point(std::string_view sequence)
{
    const unsigned char lead = byte_at(sequence, 0);
    if (sequence.size() == 1)
        return lead;
    std::uint32_t value = lead & (0x7Fu >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        value = value << 6 | (byte_at(sequence, i) & 0x3Fu);
    return value;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const Scan scan = scan_sequence(bytes);
        if (scan.matched != scan.needed)
            return false;
        bytes.remove_prefix(scan.needed);
    }
    return true;
}

std::string repair_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan scan = scan_sequence(bytes);
        if (scan.matched == scan.needed) {
            out += bytes.substr(0, scan.needed);
            bytes.remove_prefix(scan.needed);
        } else if (bytes.size() >= 2 && byte_at(bytes, 0) == 0xC0 && byte_at(bytes, 1) == 0x80) {
            out += nul_symbol;
            bytes.remove_prefix(2);
        } else if (starts_with_surrogate_pair(bytes)) {
            const std::uint32_t high = three_byte_value(bytes);
            const std::uint32_t low = three_byte_value(bytes.substr(3));
            append_four_byte(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            bytes.remove_prefix(6);
        } else {
            // One replacement for the lead byte and the continuation bytes that still fitted it,
            // so a truncated character is replaced once and the next character is kept.
            out += replacement;
            bytes.remove_prefix(scan.matched > 0 ? scan.matched : 1);
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan scan = scan_sequence(bytes, true);
        if (scan.matched != scan.needed) {
            // One replacement for the lead byte and the continuation bytes that still fitted it.
            out += replacement_unit;
            bytes.remove_prefix(scan.matched > 0 ? scan.matched : 1);
            continue;
        }
        const std::uint32_t value = code_point(bytes.substr(0, scan.needed));
        bytes.remove_prefix(scan.needed);
        if (value >= 0xD800 && value <= 0xDFFF) {
            out += replacement_unit;
        } else if (value >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(value);
        }
    }
    return out;
}

}  // namespace tavrel::platform
