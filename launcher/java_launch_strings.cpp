// Text from the command line and the block on its way into Java strings. NewStringUTF reads the
// JVM's modified UTF-8, in which a character above U+FFFF is a pair of three-byte surrogates;
// the standard four-byte form that terminals and file names use would be cut to one wrong
// character, so only that form is rewritten and every other byte is handed over as it stands.
#include "launcher/java_launch_steps.h"

namespace tavrel {
namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

void append_three_byte(std::string& out, unsigned unit)
{
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
}

}  // namespace

std::string modified_utf8(std::string_view bytes)
{
    // The bytes before the first lead byte of a possible four-byte sequence go over in one piece;
    // almost every argument has no such byte and is copied whole.
    std::size_t first = 0;
    while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) < 0xF0)
        ++first;
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, first));
    for (std::size_t i = first; i < bytes.size(); ++i) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xF0 && lead <= 0xF4 && bytes.size() - i >= 4) {
            auto b1 = static_cast<unsigned char>(bytes[i + 1]);
            auto b2 = static_cast<unsigned char>(bytes[i + 2]);
            auto b3 = static_cast<unsigned char>(bytes[i + 3]);
            if (is_continuation(b1) && is_continuation(b2) && is_continuation(b3)) {
                unsigned code = ((lead & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
                if (code >= 0x10000 && code <= 0x10FFFF) {
                    code -= 0x10000;
                    append_three_byte(out, 0xD800 + (code >> 10));
                    append_three_byte(out, 0xDC00 + (code & 0x3FF));
                    i += 3;
                    continue;
                }
            }
        }
        out += bytes[i];
    }
    return out;
}

}  // namespace tavrel
