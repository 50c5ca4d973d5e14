// The running executable's path from /proc/self/exe: the kernel resolves symbolic links, so a
// launcher reached through a link elsewhere still finds the bundle it lives in.
#include "platform/executable_path.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace tavrel::platform {
namespace {

// readlink truncates silently, so the link is read into a buffer that grows until the whole
// path fits with room to spare. Empty when the link cannot be read.
std::string read_executable_link()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int executable_path(char* buffer, std::uint32_t* size)
{
    // A path shorter than the caller's buffer is read straight into it: no allocation on the
    // launch's way. Only a path that fills the buffer needs the growing read for its length.
    if (buffer != nullptr && *size > 1) {
        const ssize_t length = readlink("/proc/self/exe", buffer, *size - 1);
        if (length < 0)
            return -1;
        if (static_cast<std::size_t>(length) < *size - 1) {
            buffer[length] = '\0';
            return 0;
        }
    }
    const std::string path = read_executable_link();
    if (path.empty())
        return -1;  // no path to report, so no size either: *size stays as it was
    const std::size_t needed = path.size() + 1;
    if (needed > *size || buffer == nullptr) {
        *size = static_cast<std::uint32_t>(needed);
        return -1;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return 0;
}

}  // namespace tavrel::platform
