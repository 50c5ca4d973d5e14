// Which shared libraries the test's own process has loaded, for tests of what is loaded only
// when first used.
#pragma once

#include <link.h>

#include <string>

namespace tavrel::test {

// The paths of the loaded libraries, one a line.
inline std::string loaded_libraries()
{
    std::string names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            *static_cast<std::string*>(out) += std::string(info->dlpi_name) + "\n";
            return 0;
        },
        &names);
    return names;
}

}  // namespace tavrel::test
