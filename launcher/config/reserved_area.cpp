// The reserved area itself, in a section of its own so that tavrel-pack can find it by name.
// Its build-time content is only the fill; a launcher is useful once a block is burned in.
#include "launcher/config/reserved_area.h"

#include <array>

namespace tavrel {
namespace {

constexpr std::array<char, reserved_area_size> unburned_area()
{
    std::array<char, reserved_area_size> area{};
    area.fill(reserved_area_fill);
    area.back() = '\0';
    return area;
}

[[gnu::section(".tavrel_config"), gnu::used]] const std::array<char, reserved_area_size> area =
    unburned_area();

}  // namespace

const char* reserved_area()
{
    const char* first_byte = area.data();
    // An empty asm that claims to change the pointer: from here on the optimiser knows nothing
    // about what it points to, so it must read the bytes that are in the file at run time.
    asm volatile("" : "+r"(first_byte));
    return first_byte;
}

}  // namespace tavrel
