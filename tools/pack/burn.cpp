// Burning a block in place. The whole area is rewritten, not only the block's bytes, so a
// launcher that already carries a block can be burned again without traces of the old one.
#include "tools/pack/burn.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "launcher/config/block_encoding.h"
#include "launcher/config/reserved_area.h"
#include "tools/pack/file_io.h"
#include "update_format/elf_file.h"

namespace tavrel {

std::vector<char> burn_block(std::vector<char> launcher, std::span<const char> block)
{
    check_block(block);
    std::size_t offset = find_reserved_area(launcher);
    auto area = launcher.begin() + static_cast<std::ptrdiff_t>(offset);
    std::fill(area, area + reserved_area_size - 1, reserved_area_fill);
    area[reserved_area_size - 1] = '\0';
    std::copy(block.begin(), block.end(), area);
    return launcher;
}

void burn_launcher_file(const std::filesystem::path& launcher, std::span<const char> block,
                        const std::filesystem::path& out)
{
    check_block(block);
    std::vector<char> image = read_file(launcher);
    mode_t mode = file_mode(launcher);
    try {
        find_reserved_area(image);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(launcher.string() + ": " + error.what());
    }
    write_file_atomically(out, burn_block(std::move(image), block), mode);
}

}  // namespace tavrel
