// UTF-8 checks, repair and conversion for text that crosses between the JVM (modified UTF-8 and
// UTF-16), the command line and the network.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::platform {

bool is_valid_utf8(std::string_view bytes);

// UTF-16 for a Java string, read from UTF-8 the way the Java platform's own decoder reads it:
// every well-formed sequence gives its character (one above U+FFFF a surrogate pair), and each
// piece that is not one gives one U+FFFD: a byte that starts no sequence, a lead byte with the
// continuation bytes that fitted it before the sequence broke off, or the three-byte form of a
// surrogate. Nothing is dropped, and an overlong form never gives its character.
std::u16string utf16_from_utf8(std::string_view bytes);

// Standard UTF-8 for display: the JVM's two-byte NUL becomes U+2400 (the NUL symbol), its
// surrogate pairs become four-byte sequences, and any other invalid byte becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace tavrel::platform
