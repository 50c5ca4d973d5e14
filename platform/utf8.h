// UTF-8 checks and repair for text that crosses from the JVM (modified UTF-8) or the network.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::platform {

bool is_valid_utf8(std::string_view bytes);

// Standard UTF-8 for display: the JVM's two-byte NUL becomes U+2400 (the NUL symbol), its
// surrogate pairs become four-byte sequences, and any other invalid byte becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace tavrel::platform
