// The path of the running executable, as the kernel knows it (symbolic links resolved).
#pragma once

#include <cstdint>

namespace tavrel::platform {

// Fills `buffer` (`*size` bytes) with the NUL-terminated path and returns 0; returns -1 when the
// path does not fit, with `*size` set to the size it needs.
int executable_path(char* buffer, std::uint32_t* size);

}  // namespace tavrel::platform
