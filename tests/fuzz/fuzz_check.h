// What the fuzz targets share: a property check that ends the run with abort(), so that
// libFuzzer keeps the input as a reproducer and the corpus replay test fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavrel::fuzz {

inline void check(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property violated: %s\n", property);
    std::abort();
}

// The input's bytes as text, for parsers that take text.
inline std::string_view as_text(const unsigned char* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tavrel::fuzz
